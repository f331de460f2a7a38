# The checks of the registry and of files that the registration and the
# installer tests share: each counts into $passed or $failed. Sourced by
# wine_test.sh.
class_id='{B078391A-FE84-4187-80E4-49B8CF873712}'
library_id='{9DCCDADD-B1C9-423D-A881-CA94F8A1DF3C}'
interface_id='{FDC90C3D-7116-4B82-8D81-5E2090790639}'
class_description='Kavrel ASCOM Focuser driver for serial focus controllers'
class_key="HKCR\\CLSID\\$class_id"
library_key="HKCR\\TypeLib\\$library_id"
passed=0
failed=0

# registry_value KEY VALUE [reg options]: the data of VALUE ("" for the
# default value) of KEY, or nothing.
registry_value() {
  local key="$1" value="$2" option=(/v "$2") output status=0
  shift 2
  [ -z "$value" ] && option=(/ve)
  # An absent key is an answer here, not a failure (under set -e it would end
  # the test before the check could say which key); reg's words go to the
  # log, to tell a missing key from a reg that did not run.
  output="$(reg query "$key" "${option[@]}" "$@" 2>>"$logs/wine.log")" || status=$?
  [ "$status" -eq 0 ] || printf 'reg query %s %s exited with %s: %s\n' "$key" "$*" "$status" "$output" >>"$logs/wine.log"
  printf '%s\n' "$output" | tr -d '\r' | sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' | head -n 1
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
    echo "FAIL: $key $* [${value:-(default)}] is \"$actual\", expected \"$expected\" (see $logs/wine.log)"
  fi
}

# expect_absent KEY [reg options]: reg must say it finds no such key; a reg
# that failed otherwise (or did not start) proves nothing.
expect_absent() {
  local output status=0
  output="$(reg query "$@" 2>>"$logs/wine.log")" || status=$?
  if [ "$status" -eq 0 ]; then
    failed=$((failed + 1))
    echo "FAIL: $* is still there"
  elif [[ "$output" == *"Unable to find the specified registry key"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: reg query $* exited with $status without saying the key is missing: $(printf '%s' "$output" | tr -d '\r')"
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

# expect_class BITS [FOLDER]: the class as the DLL of that bitness in FOLDER
# (by default the tests' own folder of it) registers it, in the registry
# view of that bitness.
expect_class() {
  local which="$1" folder="${2:-$(folder_of "$1")}"
  expect_value "$class_key" "" "$class_description" "/reg:$which"
  expect_value "$class_key\\InprocServer32" "" "$folder\\Kavrel.dll" "/reg:$which"
  expect_value "$class_key\\InprocServer32" ThreadingModel Apartment "/reg:$which"
  expect_value "$class_key\\ProgID" "" Kavrel.Focuser "/reg:$which"
  expect_value "$class_key\\TypeLib" "" "$library_id" "/reg:$which"
  expect_value "$library_key\\1.0\\0\\win$which" "" "$folder\\Kavrel.dll"
}

expect_shared_keys() {
  expect_value "HKCR\\Kavrel.Focuser" "" "$class_description"
  expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
  expect_value "HKCR\\Interface\\$interface_id" "" _Focuser "/reg:$bits"
  expect_value "HKCR\\Interface\\$interface_id\\TypeLib" "" "$library_id" "/reg:$bits"
}
