# The Windows installer under Wine: a silent install (/S) puts each DLL in
# the Program Files folder of its bitness and registers it, so that clients
# of both bitnesses create Kavrel.Focuser; a silent uninstall removes the
# files and the registration and keeps the settings in the ASCOM profile,
# unless /REMOVESETTINGS asks otherwise. Sourced by wine_test.sh.
source "$here/expectations.sh"

installer="${KAVREL_INSTALLER:-}"
[ -f "$installer" ] ||
  fail "no installer at '$installer'; build it with tools/build.d/windows.sh build (./dev build does when makensis is installed)"
program_files64='C:\Program Files\Kavrel'
program_files32='C:\Program Files (x86)\Kavrel'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel'

# expect_same_file WINDOWS_PATH BUILT_FILE
expect_same_file() {
  if cmp -s "$(unix_path "$1")" "$2"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1 is not $2"
  fi
}

expect_no_file() {
  if [ -e "$(unix_path "$1")" ]; then
    failed=$((failed + 1))
    echo "FAIL: $1 is still there"
  else
    passed=$((passed + 1))
  fi
}

run_installer() {
  wine_as 32 "$installer" /S 2>>"$logs/wine.log" || fail "the silent install exited with $?"
}

# The uninstaller copies itself to the temporary folder, starts the copy and
# ends; the copy removes the installation folder last.
run_uninstaller() {
  wine_as 32 "$program_files32\\Uninstall.exe" /S "$@" 2>>"$logs/wine.log" ||
    fail "the silent uninstall exited with $?"
  for _ in $(seq 600); do
    [ -e "$(unix_path "$program_files32")" ] || return 0
    sleep 0.1
  done
  fail "the uninstaller left $program_files32 in place"
}

# Only what the installer registers.
for which in 64 32; do
  install_dll "$which"
  uninstall_dll "$which" || fail "$which-bit regsvr32 /u failed"
done
reset_profile

run_installer
# The installer ships the DLLs without debugging information, made beside it.
expect_same_file "$program_files64\\Kavrel.dll" "$(dirname "$installer")/x64/Kavrel.dll"
expect_same_file "$program_files32\\Kavrel.dll" "$(dirname "$installer")/x86/Kavrel.dll"
expect_class 64 "$program_files64"
expect_class 32 "$program_files32"
expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
expect_value "$uninstall_key" DisplayVersion "${KAVREL_VERSION:?}" /reg:32
run_script installed.vbs 64
run_script installed.vbs 32
reg add "$profile_key" /v "COM Port" /d 5 /f >/dev/null 2>>"$logs/wine.log" ||
  fail "cannot write a setting into the profile"

run_uninstaller
expect_no_file "$program_files64\\Kavrel.dll"
expect_no_file "$program_files32\\Kavrel.dll"
expect_absent "$class_key" /reg:64
expect_absent "$class_key" /reg:32
expect_absent "HKCR\\Kavrel.Focuser"
expect_absent "$library_key"
expect_absent "$uninstall_key" /reg:32
expect_value "$profile_key" "COM Port" 5

# Asked to, the uninstaller removes the settings too.
run_installer
expect_class 64 "$program_files64"
run_uninstaller /REMOVESETTINGS
expect_absent "$class_key" /reg:64
expect_absent "$profile_key"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || fail "$failed installer checks failed"
