#!/usr/bin/env bash
# Runs one Wine test of Kavrel.dll: wine_test.sh NAME.
# NAME is registration, vbscript-members, vbscript-link, client, platform or
# installer (both bitnesses at once, from the installer at $KAVREL_INSTALLER);
# wine_test.sh bench prints timings instead.
# Environment (set by CMake): KAVREL_WINE_BITS (64, the default, or 32: which
# DLL and test programs run, the 32-bit ones under Wine's WoW64),
# KAVREL_WINDOWS_BUILD and KAVREL_WINDOWS32_BUILD (the 64-bit and the 32-bit
# cross build folders), KAVREL_VERSION and KAVREL_INSTALLER (the project's
# version and the installer of it), KAVREL_WINE_PREFIX (a Wine prefix under build/), KAVREL_WINE_LOGS (where
# this test keeps its logs), KAVREL_SIMULATOR (a program whose
# "sim --log FILE" serves the simulated controller on a pty and prints its path).
# Run by hand, the defaults below point into build/ (the dev build's simulator).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name="${1:?test name}"
root="$(cd "$here/../../.." && pwd)"
: "${KAVREL_WINE_BITS:=64}"
: "${KAVREL_WINDOWS_BUILD:=$root/build/windows}"
: "${KAVREL_WINDOWS32_BUILD:=$root/build/windows32}"
: "${KAVREL_VERSION:=$(sed -n 's/^project(Kavrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}"
: "${KAVREL_INSTALLER:=$root/build/windows-installer/KavrelSetup-$KAVREL_VERSION.exe}"
: "${KAVREL_WINE_PREFIX:=$root/build/wine-prefix}"
: "${KAVREL_WINE_LOGS:=$root/build/wine-logs/$name}"
if [ -z "${KAVREL_SIMULATOR:-}" ]; then
  KAVREL_SIMULATOR="$root/build/dev/src/cli/kavrel"
  [ -x "$KAVREL_SIMULATOR" ] || KAVREL_SIMULATOR="$root/build/dev/tests/e2e/wine/kavrel_wine_controller"
fi
# The installer test installs both DLLs; the others run one bitness.
label="$KAVREL_WINE_BITS-bit"
[ "$name" = installer ] && label="32- and 64-bit"
fail() {
  echo "wine test $name ($label): FAILED: $*" >&2
  exit 1
}

missing=()
for tool in wine wineboot wineserver setarch socat flock; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -x /usr/lib/wine/wine64 ] || missing+=("/usr/lib/wine/wine64 (wine64)")
[ -x /usr/lib/wine/wine ] || missing+=("/usr/lib/wine/wine (wine32:i386, after dpkg --add-architecture i386)")
[ "${#missing[@]}" -eq 0 ] ||
  fail "missing ${missing[*]}; install the packages of tools/packages/windows.txt (./dev test does)"
dll64="$KAVREL_WINDOWS_BUILD/src/platform/com/Kavrel.dll"
dll32="$KAVREL_WINDOWS32_BUILD/src/platform/com/Kavrel.dll"
# Where each DLL is installed and the system programs of its bitness (a
# 32-bit program runs from syswow64 and sees the 32-bit registry view).
folder64='C:\kavrel'
folder32='C:\kavrel32'
system64='C:\windows\system32'
system32='C:\windows\syswow64'
case "$KAVREL_WINE_BITS" in
  64) build="$KAVREL_WINDOWS_BUILD" other_bits=32 ;;
  32) build="$KAVREL_WINDOWS32_BUILD" other_bits=64 ;;
  *) fail "KAVREL_WINE_BITS is '$KAVREL_WINE_BITS', not 64 or 32" ;;
esac
bits="$KAVREL_WINE_BITS"
dll="$build/src/platform/com/Kavrel.dll"
programs="$build/wine_programs"
for built in "$dll64" "$dll32"; do
  [ -f "$built" ] || fail "no Kavrel.dll at $built; build both with tools/build.d/windows.sh build (./dev build does when the mingw-w64 cross compilers are installed)"
done

export WINEPREFIX="$KAVREL_WINE_PREFIX"
# Quiet, but for the loader's own failures to map memory or load a module.
export WINEDEBUG=-all,err+virtual,err+module
# No Mono or Gecko installer dialogs: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
logs="$KAVREL_WINE_LOGS"
rm -rf "$logs"
mkdir -p "$logs" "$(dirname "$WINEPREFIX")"

# One test at a time per prefix, also across build folders sharing it. No
# Wine process may inherit the lock (wineserver outlives its clients).
exec 9>"$WINEPREFIX.lock"
flock 9
# Debian's wine script starts the 32-bit loader whenever wine32 is installed,
# and a built-in program (regsvr32, reg, cscript, also named by its path
# C:\windows\system32\...) then runs 32-bit from syswow64 and sees the
# 32-bit registry view. So each bitness has its own loader: wine_as BITS
# PROGRAM...; plain wine (reg queries, which name their view) runs 64-bit.
#
# Every Wine program runs without address randomization: Debian's Wine has no
# preloader to hold 0x7ffe0000, where each Windows process maps its shared
# user data page, and the kernel puts the 64-bit loader's heap anywhere in the
# gigabyte above the loader (at 0x7d000000), now and then over that page. About
# one start in 10,000 then failed ("failed to map the shared user data",
# c0000018), and a registry check read nothing. Without randomization the heap
# starts right after the loader, far below it. Children inherit the setting.
wine_as() {
  local loader=/usr/lib/wine/wine64
  [ "$1" = 32 ] && loader=/usr/lib/wine/wine
  shift
  command setarch "$(uname -m)" -R "$loader" "$@" 9>&-
}
wine() { wine_as 64 "$@"; }
# reg by its path: a bare "reg" is first looked for in the current folder and
# then started through start.exe, a second process.
reg() { wine 'C:\windows\system32\reg.exe' "$@"; }
wineserver() { command wineserver "$@" 9>&-; }
wineboot() { command setarch "$(uname -m)" -R wineboot "$@" 9>&-; }
# A prefix made before wine32 was installed has no 32-bit system programs,
# and Wine cannot update it in place ("could not load kernel32.dll"); it is
# only a test artefact, so it is made anew.
if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/regsvr32.exe" ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$logs/wineboot.log" 2>&1 || fail "cannot create the Wine prefix $WINEPREFIX (see $logs/wineboot.log)"
fi
[ -f "$WINEPREFIX/drive_c/windows/syswow64/regsvr32.exe" ] ||
  fail "the Wine prefix has no 32-bit regsvr32.exe: is wine32:i386 installed? (tools/packages/windows.txt)"
# Our own wineserver, so its output (it can be thousands of lines when a pty
# closes) goes to a log instead of the test output.
wineserver -k >/dev/null 2>&1 || true
wineserver -p >"$logs/wineserver.log" 2>&1

source "$here/../../support/wine_real_input/real_input.sh"
helper_pids=()
cleanup() {
  local pid
  for pid in "${helper_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  stop_virtual_display
}
trap cleanup EXIT
# The installer's pages are walked with real input on a virtual display,
# which every Wine program started from here on draws on.
if [ "$name" = installer ]; then
  start_virtual_display "$logs"
fi

# run_wine OUTPUT PROGRAM ARGS...: runs PROGRAM of this test's bitness; its
# standard output (CRLF made LF) goes to $logs/OUTPUT.out.
run_wine() {
  local output="$1"
  shift
  local status=0
  wine_as "$bits" "$@" 2>>"$logs/wine.log" | tr -d '\r' >"$logs/$output.out" || status=$?
  cat "$logs/$output.out"
  return "$status"
}

folder_of() { if [ "$1" = 32 ]; then echo "$folder32"; else echo "$folder64"; fi; }
system_of() { if [ "$1" = 32 ]; then echo "$system32"; else echo "$system64"; fi; }
# The Unix path of a C:\ path in the prefix.
unix_path() { local path="${1#C:\\}"; echo "$WINEPREFIX/drive_c/${path//\\//}"; }

# install_dll [BITS]: copies the DLL of that bitness (this test's by
# default) into its folder and registers it with regsvr32 of its bitness.
install_dll() {
  local which="${1:-$bits}" folder source="$dll64"
  folder="$(folder_of "$which")"
  [ "$which" = 32 ] && source="$dll32"
  mkdir -p "$(unix_path "$folder")"
  cp "$source" "$(unix_path "$folder")/Kavrel.dll"
  wine_as "$which" "$(system_of "$which")\\regsvr32.exe" /s "$folder\\Kavrel.dll" 2>>"$logs/wine.log" ||
    fail "$which-bit regsvr32 $folder\\Kavrel.dll failed"
}

# uninstall_dll [BITS]: unregisters the DLL of that bitness; its status is
# regsvr32's.
uninstall_dll() {
  local which="${1:-$bits}"
  wine_as "$which" "$(system_of "$which")\\regsvr32.exe" /s /u "$(folder_of "$which")\\Kavrel.dll" 2>>"$logs/wine.log"
}

profile_key='HKLM\Software\Wow6432Node\ASCOM\Focuser Drivers\Kavrel.focuser'
reset_profile() { reg delete "$profile_key" /f >/dev/null 2>&1 || true; }

# Maps COM$1 to the pty at $2. Wine's mount manager rewrites the comN links
# of the serial ports it finds (com1 -> /dev/ttyS0) when the first Wine
# process of a session starts, unless the registry's Ports key names the
# port: so the key first (that Wine call also starts the session), then the link.
map_port() {
  reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /d "$2" /f >/dev/null 2>>"$logs/wine.log" ||
    fail "cannot map COM$1 in the Wine registry"
  ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"
}

# start_controller PORT [SIM OPTIONS...]: starts a simulated controller and
# maps COM<PORT> to its pty. Its frame log, $logs/frames-com<PORT>.log, lets
# the C++ client check what was sent.
start_controller() {
  local port="$1" pty="" pid
  shift
  [ -x "${KAVREL_SIMULATOR:-}" ] ||
    fail "no simulator program at '${KAVREL_SIMULATOR:-}'; build the native tree (./dev build)"
  local frames="$logs/frames-com$port.log" output="$logs/controller-com$port.log"
  : >"$frames"
  # At pty speed unless $controller_baud says otherwise: these tests and
  # timings are about Windows, not the line.
  "$KAVREL_SIMULATOR" sim --baud "${controller_baud:-0}" "$@" --log "$frames" >"$output" 2>&1 9>&- &
  pid=$!
  helper_pids+=("$pid")
  for _ in $(seq 100); do
    pty="$(grep -o '/dev/pts/[0-9]*' "$output" | head -n 1 || true)"
    [ -n "$pty" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the simulator ended early: $(cat "$output")"
    sleep 0.1
  done
  [ -n "$pty" ] || fail "the simulator printed no pty path (see $output)"
  echo "controller: $(basename "$KAVREL_SIMULATOR") sim $* on COM$port = $pty"
  map_port "$port" "$pty"
}

# The script's or program's own closing line decides, together with its
# exit code: a VBScript error that nobody handled exits 0 without one.
check_closing_line() {
  local output="$logs/$1.out" status="$2"
  local closing
  closing="$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$output" | tail -n 1 || true)"
  [ -n "$closing" ] || fail "$1 ended without its closing line (exit code $status)"
  [ "$status" -eq 0 ] || fail "$1 exited with $status: $closing"
  [[ "$closing" == *" 0 failed" ]] || fail "$1: $closing"
}

# run_script SCRIPT [BITS]: runs the VBScript under cscript of that
# bitness (this test's by default).
run_script() {
  local script="$1" which="${2:-$bits}" status=0 output
  output="$script"
  [ "$which" = "$bits" ] || output="$script-$which-bit"
  mkdir -p "$WINEPREFIX/drive_c/kavrel"
  cat "$here/checks.vbs" "$here/$script" >"$WINEPREFIX/drive_c/kavrel/$script"
  wine_as "$which" "$(system_of "$which")\\cscript.exe" //nologo "C:\\kavrel\\$script" \
    2>>"$logs/wine.log" | tr -d '\r' >"$logs/$output.out" || status=$?
  cat "$logs/$output.out"
  check_closing_line "$output" "$status"
}

run_program() {
  local program="$1" status=0
  shift
  [ -f "$programs/$program" ] || fail "no $program in $programs; build it with tools/build.d/windows.sh build"
  run_wine "$program" "$programs/$program" "$@" || status=$?
  check_closing_line "$program" "$status"
}

case "$name" in
  registration)
    source "$here/registration_checks.sh"
    ;;
  installer)
    source "$here/installer_checks.sh"
    ;;
  vbscript-members)
    install_dll
    reset_profile
    run_script members.vbs
    ;;
  vbscript-link)
    install_dll
    reset_profile
    start_controller 1
    run_script link.vbs
    ;;
  client)
    install_dll
    reset_profile
    start_controller 1
    # Timed moves on a 9600-baud line's pace, which the Win32 port assumes
    # for its speed: the pulse is counted from when the controller has F+/F-.
    controller_baud=9600 start_controller 2 --mode timed
    export KAVREL_ABSOLUTE_LOG="$logs/frames-com1.log" KAVREL_TIMED_LOG="$logs/frames-com2.log"
    run_program kavrel_com_client.exe
    ;;
  platform)
    pty="$logs/peer-pty"
    socat PTY,link="$pty",rawer,echo=0 EXEC:"$here/serial_peer.sh" 2>"$logs/socat.log" 9>&- &
    helper_pids+=("$!")
    for _ in $(seq 100); do
      [ -e "$pty" ] && break
      sleep 0.1
    done
    [ -e "$pty" ] || fail "socat made no pty (see $logs/socat.log)"
    map_port 7 "$(readlink -f "$pty")"
    export KAVREL_PEER_PORT=7
    run_program kavrel_win32_test.exe
    ;;
  bench)
    # Not a test: prints the timer and serial timings of the Win32 services.
    start_controller 1
    # Timed moves on a 9600-baud line's pace, which the Win32 port assumes
    # for its speed: the pulse is counted from when the controller has F+/F-.
    controller_baud=9600 start_controller 2 --mode timed
    export KAVREL_BENCH_PORT=1 KAVREL_BENCH_PULSE_PORT=2 KAVREL_BENCH_FRAMES="Z:$logs/frames-com2.log"
    wine "$programs/kavrel_win32_bench.exe" 2>>"$logs/wine.log" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
    ;;
  *) fail "unknown test" ;;
esac
echo "wine test $name ($label): passed"
