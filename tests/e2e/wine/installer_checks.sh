# The Windows installer under Wine: a silent install (/S) puts each DLL in
# the folder of its bitness under C:\Program Files\Kavrel and registers it,
# so that clients of both bitnesses create Kavrel.Focuser, and lists the
# driver for the ASCOM Chooser; a silent uninstall removes the files and the
# registration and keeps the settings in the ASCOM profile, unless
# /REMOVESETTINGS asks otherwise. Then its pages, walked with real input
# (kavrel_installer_pages), install into a typed folder; their screenshots
# are kept in the logs. Sourced by wine_test.sh.
source "$here/expectations.sh"

installer="${KAVREL_INSTALLER:-}"
[ -f "$installer" ] ||
  fail "no installer at '$installer'; build it with tools/build.d/windows.sh build (./dev build does when makensis is installed)"
install_folder='C:\Program Files\Kavrel'
chosen_folder='C:\Astronomy\Kavrel'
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

# run_uninstaller FOLDER [OPTIONS]: the uninstaller copies itself to the
# temporary folder, starts the copy and ends; the copy removes the
# installation folder last.
run_uninstaller() {
  local folder="$1"
  shift
  wine_as 32 "$folder\\Uninstall.exe" /S "$@" 2>>"$logs/wine.log" ||
    fail "the silent uninstall exited with $?"
  for _ in $(seq 600); do
    [ -e "$(unix_path "$folder")" ] || return 0
    sleep 0.1
  done
  fail "the uninstaller left $folder in place"
}

# expect_installed FOLDER: both DLLs from beside the installer (without
# debugging information) in FOLDER, registered there, the uninstaller and
# the icon beside them, Windows' list of programs and the Chooser knowing it.
expect_installed() {
  local folder="$1"
  expect_same_file "$folder\\x64\\Kavrel.dll" "$(dirname "$installer")/x64/Kavrel.dll"
  expect_same_file "$folder\\x86\\Kavrel.dll" "$(dirname "$installer")/x86/Kavrel.dll"
  expect_same_file "$folder\\Kavrel.ico" "$(dirname "$installer")/kavrel.ico"
  expect_success "$folder\\Uninstall.exe is there" test -f "$(unix_path "$folder")/Uninstall.exe"
  expect_class 64 "$folder\\x64"
  expect_class 32 "$folder\\x86"
  expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
  expect_value "$uninstall_key" DisplayVersion "${KAVREL_VERSION:?}" /reg:32
  expect_value "$uninstall_key" InstallLocation "$folder" /reg:32
  expect_value "$uninstall_key" DisplayIcon "$folder\\Kavrel.ico" /reg:32
  expect_value "$profile_key" "" Kavrel
}

expect_uninstalled() {
  local folder="$1"
  expect_no_file "$folder\\x64\\Kavrel.dll"
  expect_no_file "$folder\\x86\\Kavrel.dll"
  expect_absent "$class_key" /reg:64
  expect_absent "$class_key" /reg:32
  expect_absent "HKCR\\Kavrel.Focuser"
  expect_absent "$library_key"
  expect_absent "$uninstall_key" /reg:32
}

# Only what the installer registers: an installation an earlier run left
# (its checks failed half-way) goes first, as the installer would propose its
# folder.
for folder in "$install_folder" "$chosen_folder"; do
  if [ -f "$(unix_path "$folder")/Uninstall.exe" ]; then
    run_uninstaller "$folder" /REMOVESETTINGS
  fi
done
for which in 64 32; do
  install_dll "$which"
  uninstall_dll "$which" || fail "$which-bit regsvr32 /u failed"
done
reset_profile

run_installer
expect_installed "$install_folder"
run_script installed.vbs 64
run_script installed.vbs 32
reg add "$profile_key" /v "COM Port" /d 5 /f >/dev/null 2>>"$logs/wine.log" ||
  fail "cannot write a setting into the profile"

run_uninstaller "$install_folder"
expect_uninstalled "$install_folder"
# The settings stay; the Chooser no longer lists the driver.
expect_value "$profile_key" "COM Port" 5
expect_value "$profile_key" "" "(value not set)"

# Asked to, the uninstaller removes the settings too.
run_installer
expect_class 64 "$install_folder\\x64"
run_uninstaller "$install_folder" /REMOVESETTINGS
expect_absent "$class_key" /reg:64
expect_absent "$profile_key"

# The pages, walked as a person does, into a folder typed on the folder page.
walker="$KAVREL_WINDOWS_BUILD/wine_programs/kavrel_installer_pages.exe"
[ -f "$walker" ] || fail "no $walker; build it with tools/build.d/windows.sh build"
cp "$installer" "$logs/KavrelSetup.exe"
cp "$walker" "$logs/"
walker_status=0
(cd "$logs" && run_with_real_input "$logs" "$logs/installer_pages.out" \
  wine_as 64 kavrel_installer_pages.exe KavrelSetup.exe "$chosen_folder" installer-page-) ||
  walker_status=$?
check_closing_line installer_pages "$walker_status"
for page in 1-welcome 2-folder 3-progress 4-finish; do
  expect_success "a screenshot of the $page page" test -s "$logs/installer-page-$page.png"
done
expect_installed "$chosen_folder"
expect_no_file "$install_folder\\x64\\Kavrel.dll"
run_uninstaller "$chosen_folder"
expect_uninstalled "$chosen_folder"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || fail "$failed installer checks failed"
