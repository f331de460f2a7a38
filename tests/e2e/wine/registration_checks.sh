# Registration and unregistration of Kavrel.dll with regsvr32, checked in the
# registry of the WoW64 prefix: each bitness's class in its own registry
# view, the ProgID and the type library shared, both DLLs side by side, and
# the one ASCOM profile both use. Sourced by wine_test.sh, which sets $bits
# (this test's DLL) and $other_bits.
class_id='{B078391A-FE84-4187-80E4-49B8CF873712}'
library_id='{9DCCDADD-B1C9-423D-A881-CA94F8A1DF3C}'
interface_id='{FDC90C3D-7116-4B82-8D81-5E2090790639}'
class_key="HKCR\\CLSID\\$class_id"
library_key="HKCR\\TypeLib\\$library_id"
passed=0
failed=0

# registry_value KEY VALUE [reg options]: the data of VALUE ("" for the
# default value) of KEY, or nothing.
registry_value() {
  local key="$1" value="$2" option=(/v "$2")
  shift 2
  [ -z "$value" ] && option=(/ve)
  wine reg query "$key" "${option[@]}" "$@" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' | head -n 1
}

# expect_value KEY VALUE EXPECTED [reg options]
expect_value() {
  local key="$1" value="$2" expected="$3" actual
  shift 3
  actual="$(registry_value "$key" "$value" "$@")"
  if [ "$actual" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $key $* [${value:-(default)}] is \"$actual\", expected \"$expected\""
  fi
}

# expect_absent KEY [reg options]
expect_absent() {
  if wine reg query "$@" >/dev/null 2>&1; then
    failed=$((failed + 1))
    echo "FAIL: $* is still there"
  else
    passed=$((passed + 1))
  fi
}

expect_success() {
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}

# expect_class BITS: the class as the DLL of that bitness registers it, in
# the registry view of that bitness.
expect_class() {
  local which="$1" folder
  folder="$(folder_of "$which")"
  expect_value "$class_key\\InprocServer32" "" "$folder\\Kavrel.dll" "/reg:$which"
  expect_value "$class_key\\InprocServer32" ThreadingModel Apartment "/reg:$which"
  expect_value "$class_key\\ProgID" "" Kavrel.Focuser "/reg:$which"
  expect_value "$class_key\\TypeLib" "" "$library_id" "/reg:$which"
  expect_value "$library_key\\1.0\\0\\win$which" "" "$folder\\Kavrel.dll"
}

expect_shared_keys() {
  expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
  expect_value "HKCR\\Interface\\$interface_id" "" _Focuser "/reg:$bits"
  expect_value "HKCR\\Interface\\$interface_id\\TypeLib" "" "$library_id" "/reg:$bits"
}

# Nothing of either bitness registered to begin with.
for which in 64 32; do
  install_dll "$which"
  uninstall_dll "$which" || fail "$which-bit regsvr32 /u failed"
done
reset_profile

# This bitness alone.
install_dll
expect_class "$bits"
expect_shared_keys
expect_absent "$class_key" "/reg:$other_bits"
expect_absent "$library_key\\1.0\\0\\win$other_bits"
# Registration leaves the ASCOM profile alone; a new Focuser registers there.
expect_absent "$profile_key"

expect_success "regsvr32 /u" uninstall_dll
expect_absent "$class_key" "/reg:$bits"
expect_absent "HKCR\\Kavrel.Focuser"
expect_absent "$library_key"
expect_absent "HKCR\\Interface\\$interface_id" "/reg:$bits"
expect_success "a second regsvr32 /u" uninstall_dll

# Both side by side; unregistering this one leaves the other whole.
install_dll
install_dll "$other_bits"
expect_class "$bits"
expect_class "$other_bits"
expect_shared_keys
expect_success "regsvr32 /u with the other bitness registered" uninstall_dll
expect_absent "$class_key" "/reg:$bits"
expect_absent "$library_key\\1.0\\0\\win$bits"
expect_class "$other_bits"
expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
expect_value "HKCR\\Interface\\$interface_id" "" _Focuser "/reg:$other_bits"
expect_success "regsvr32 /u of the other bitness" uninstall_dll "$other_bits"
expect_absent "$class_key" "/reg:$other_bits"
expect_absent "HKCR\\Kavrel.Focuser"
expect_absent "$library_key"

# A Focuser of this bitness registers in the one ASCOM profile, the key that
# 32-bit programs see as HKLM\Software\ASCOM.
install_dll
run_script profile.vbs
expect_value "$profile_key" "" Kavrel
expect_value 'HKLM\Software\ASCOM\Focuser Drivers\Kavrel.focuser' "" Kavrel /reg:32

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || fail "$failed registry checks failed"
