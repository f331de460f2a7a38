#!/usr/bin/env bash
# The Windows setup dialog under Wine on a virtual X display: cross-builds the
# check program, runs it, gives it the display's real mouse and keyboard
# through xdotool, and keeps its screenshot.
# Usage: setup_dialog_wine_test.sh MODE SOURCE_DIR BUILD_DIR ARTEFACT_DIR MAJOR MINOR REVISION [DLL]
# MODE direct shows the dialog on an in-memory store; MODE com opens it
# through SetupDialog of Kavrel.Focuser from DLL, registered in the prefix.
set -euo pipefail
mode="$1" source_dir="$2" build_dir="$3" artefacts="$4"
major="$5" minor="$6" revision="$7" dll="${8:-}"
fail() {
  echo "setup dialog wine test: FAILED: $*" >&2
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../../../support/wine_real_input/real_input.sh"

compiler=x86_64-w64-mingw32-g++-posix
missing=()
for tool in "$compiler" cmake ninja wine wineboot wineserver setarch flock; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ "${#missing[@]}" -eq 0 ] ||
  fail "missing ${missing[*]}; install the packages of tools/packages/setup.txt (./dev test does)"

mkdir -p "$build_dir" "$artefacts"
: >"$artefacts/wine.log"
# One run at a time per build folder and prefix (the direct and com tests share them).
exec 9>"$build_dir.lock"
flock 9
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKAVREL_VERSION_MAJOR="$major" -DKAVREL_VERSION_MINOR="$minor" \
    -DKAVREL_VERSION_REVISION="$revision" >"$artefacts/configure.log" 2>&1 ||
    fail "configuring the cross build failed (see $artefacts/configure.log)"
fi
cmake --build "$build_dir" >"$artefacts/build.log" 2>&1 ||
  fail "cross-building setup_dialog_check failed (see $artefacts/build.log)"

if [ "$mode" = com ] && [ ! -f "$dll" ]; then
  fail "no Kavrel.dll at $dll; build it with tools/build.d/windows.sh build (./dev build and ./dev test do)"
fi

export WINEPREFIX="$build_dir/wine-prefix"
# Quiet, but for the loader's own failures to map memory or load a module.
export WINEDEBUG=-all,err+virtual,err+module
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine programs run without address randomization: Debian's Wine has no
# preloader, and a loader heap placed at random now and then covers the page
# at 0x7ffe0000 that every Windows process needs ("failed to map the shared
# user data"), so about one start in 10,000 failed.
wine() { command setarch "$(uname -m)" -R wine "$@"; }
wineboot() { command setarch "$(uname -m)" -R wineboot "$@"; }

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  stop_virtual_display
}
trap cleanup EXIT
start_virtual_display "$artefacts"

# A prefix made before wine32 was installed cannot start once it is
# ("could not load kernel32.dll"); it is only a test artefact, so it is made anew.
if [ -x /usr/lib/wine/wine ] && [ -f "$WINEPREFIX/system.reg" ] &&
  [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/regsvr32.exe" ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$artefacts/wineboot.log" 2>&1 ||
    fail "cannot create the Wine prefix $WINEPREFIX (see $artefacts/wineboot.log)"
fi

if [ "$mode" = com ]; then
  mkdir -p "$WINEPREFIX/drive_c/kavrel"
  cp "$dll" "$WINEPREFIX/drive_c/kavrel/Kavrel.dll"
  wine regsvr32 /s 'C:\kavrel\Kavrel.dll' 2>>"$artefacts/wine.log" ||
    fail "regsvr32 C:\\kavrel\\Kavrel.dll failed (see $artefacts/wine.log)"
  last_check='^ok the owner is enabled again after the dialog'
else
  last_check='^ok the failing write was skipped'
fi

cp "$build_dir/setup_dialog_check.exe" "$artefacts/"
cd "$artefacts"
screenshot="setup_dialog_$mode.png"
rm -f "$screenshot"
output="$artefacts/setup_dialog_check_$mode.out"
: >"$artefacts/xdotool.log"
# Every line of the program's but its xdotool requests is a result.
status=0
run_with_real_input "$artefacts" "$output" wine setup_dialog_check.exe "$mode" "$screenshot" ||
  status=$?
[ -s "$screenshot" ] || fail "no screenshot was kept"
echo "screenshot: $artefacts/$screenshot"
[ "$status" -eq 0 ] || fail "setup_dialog_check reported failures or its real input failed"
grep -q "$last_check" "$output" ||
  fail "setup_dialog_check stopped before its last check"
