# Registration and unregistration of Kavrel.dll with regsvr32, checked in the
# registry of the Wine prefix. Sourced by wine_test.sh.
class_id='{B078391A-FE84-4187-80E4-49B8CF873712}'
library_id='{9DCCDADD-B1C9-423D-A881-CA94F8A1DF3C}'
interface_id='{FDC90C3D-7116-4B82-8D81-5E2090790639}'
class_description='Kavrel ASCOM Focuser driver for serial focus controllers'
passed=0
failed=0

# The data of value $2 of key $1 ("" for the default value), or nothing.
registry_value() {
  local option=(/v "$2")
  [ -z "$2" ] && option=(/ve)
  wine reg query "$1" "${option[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' | head -n 1
}

expect_value() {
  local key="$1" value="$2" expected="$3" actual
  actual="$(registry_value "$key" "$value")"
  if [ "$actual" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $key [${value:-(default)}] is \"$actual\", expected \"$expected\""
  fi
}

expect_absent() {
  if wine reg query "$1" >/dev/null 2>&1; then
    failed=$((failed + 1))
    echo "FAIL: $1 is still there"
  else
    passed=$((passed + 1))
  fi
}

registered_keys=(
  "HKCR\\CLSID\\$class_id"
  "HKCR\\Kavrel.Focuser"
  "HKCR\\TypeLib\\$library_id"
  "HKCR\\Interface\\$interface_id"
)

reset_profile
install_dll
expect_value "HKCR\\CLSID\\$class_id" "" "$class_description"
expect_value "HKCR\\Kavrel.Focuser" "" "$class_description"
expect_value "HKCR\\CLSID\\$class_id\\InprocServer32" "" 'C:\kavrel\Kavrel.dll'
expect_value "HKCR\\CLSID\\$class_id\\InprocServer32" ThreadingModel Apartment
expect_value "HKCR\\CLSID\\$class_id\\ProgID" "" Kavrel.Focuser
expect_value "HKCR\\CLSID\\$class_id\\TypeLib" "" "$library_id"
expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
expect_value "HKCR\\TypeLib\\$library_id\\1.0\\0\\win64" "" 'C:\kavrel\Kavrel.dll'
expect_value "HKCR\\Interface\\$interface_id" "" _Focuser
expect_value "HKCR\\Interface\\$interface_id\\TypeLib" "" "$library_id"
# Registration leaves the ASCOM profile alone; a new Focuser registers there.
expect_absent "$profile_key"

wine regsvr32 /s /u 'C:\kavrel\Kavrel.dll' 2>>"$logs/wine.log" || fail "regsvr32 /u failed"
for key in "${registered_keys[@]}"; do expect_absent "$key"; done
# Unregistering twice is harmless.
if wine regsvr32 /s /u 'C:\kavrel\Kavrel.dll' 2>>"$logs/wine.log"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL: a second regsvr32 /u failed"
fi

install_dll
expect_value "HKCR\\CLSID\\$class_id\\InprocServer32" "" 'C:\kavrel\Kavrel.dll'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || fail "$failed registry checks failed"
