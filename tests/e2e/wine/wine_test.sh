#!/usr/bin/env bash
# Runs one Wine test of Kavrel.dll: wine_test.sh NAME.
# NAME is registration, vbscript-members, vbscript-link, client or platform;
# wine_test.sh bench prints timings instead.
# Environment (set by CMake): KAVREL_WINDOWS_BUILD (the cross build folder),
# KAVREL_WINE_PREFIX (a Wine prefix under build/), KAVREL_WINE_LOGS (where
# this test keeps its logs), KAVREL_SIMULATOR (a program whose
# "sim --log FILE" serves the simulated controller on a pty and prints its path).
# Run by hand, the defaults below point into build/ (the dev build's simulator).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name="${1:?test name}"
root="$(cd "$here/../../.." && pwd)"
: "${KAVREL_WINDOWS_BUILD:=$root/build/windows}"
: "${KAVREL_WINE_PREFIX:=$root/build/wine-prefix}"
: "${KAVREL_WINE_LOGS:=$root/build/wine-logs/$name}"
if [ -z "${KAVREL_SIMULATOR:-}" ]; then
  KAVREL_SIMULATOR="$root/build/dev/src/cli/kavrel"
  [ -x "$KAVREL_SIMULATOR" ] || KAVREL_SIMULATOR="$root/build/dev/tests/e2e/wine/kavrel_wine_controller"
fi
fail() {
  echo "wine test $name: FAILED: $*" >&2
  exit 1
}

missing=()
for tool in wine wineboot wineserver socat flock; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ "${#missing[@]}" -eq 0 ] ||
  fail "missing ${missing[*]}; install the packages of tools/packages/windows.txt (./dev test does)"
build="$KAVREL_WINDOWS_BUILD"
dll="$build/src/platform/com/Kavrel.dll"
programs="$build/wine_programs"
[ -f "$dll" ] || fail "no Kavrel.dll at $dll; build it with tools/build.d/windows.sh build (./dev build does when the mingw-w64 cross compiler is installed)"

export WINEPREFIX="$KAVREL_WINE_PREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
logs="$KAVREL_WINE_LOGS"
rm -rf "$logs"
mkdir -p "$logs" "$(dirname "$WINEPREFIX")"

# One test at a time per prefix, also across build folders sharing it. No
# Wine process may inherit the lock (wineserver outlives its clients).
exec 9>"$WINEPREFIX.lock"
flock 9
# Kavrel.dll is 64-bit: the built-in programs (regsvr32, reg, cscript) must
# run 64-bit too, to load it and to see the registry view it registers in.
# Debian's wine script starts them 32-bit whenever wine32 is installed.
wine_loader=wine
[ -x /usr/lib/wine/wine64 ] && wine_loader=/usr/lib/wine/wine64
wine() { command "$wine_loader" "$@" 9>&-; }
wineserver() { command wineserver "$@" 9>&-; }
wineboot() { command wineboot "$@" 9>&-; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$logs/wineboot.log" 2>&1 || fail "cannot create the Wine prefix $WINEPREFIX (see $logs/wineboot.log)"
fi
# Our own wineserver, so its output (it can be thousands of lines when a pty
# closes) goes to a log instead of the test output.
wineserver -k >/dev/null 2>&1 || true
wineserver -p >"$logs/wineserver.log" 2>&1

helper_pids=()
cleanup() {
  local pid
  for pid in "${helper_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
trap cleanup EXIT

# wine PROGRAM ARGS...: its standard output (CRLF made LF) goes to $logs/NAME.out.
run_wine() {
  local output="$1"
  shift
  local status=0
  wine "$@" 2>>"$logs/wine.log" | tr -d '\r' >"$logs/$output.out" || status=$?
  cat "$logs/$output.out"
  return "$status"
}

install_dll() {
  local folder="$WINEPREFIX/drive_c/kavrel"
  mkdir -p "$folder"
  cp "$dll" "$folder/Kavrel.dll"
  wine regsvr32 /s 'C:\kavrel\Kavrel.dll' 2>>"$logs/wine.log" ||
    fail "regsvr32 C:\\kavrel\\Kavrel.dll failed"
}

profile_key='HKLM\Software\Wow6432Node\ASCOM\Focuser Drivers\Kavrel.focuser'
reset_profile() { wine reg delete "$profile_key" /f >/dev/null 2>&1 || true; }

# Maps COM$1 to the pty at $2. Wine's mount manager rewrites the comN links
# of the serial ports it finds (com1 -> /dev/ttyS0) when the first Wine
# process of a session starts, unless the registry's Ports key names the
# port: so the key first (that Wine call also starts the session), then the link.
map_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /d "$2" /f >/dev/null 2>>"$logs/wine.log" ||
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
  # At pty speed: these tests and timings are about Windows, not the line.
  "$KAVREL_SIMULATOR" sim --baud 0 "$@" --log "$frames" >"$output" 2>&1 9>&- &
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

run_script() {
  local script="$1" status=0
  cat "$here/checks.vbs" "$here/$script" >"$WINEPREFIX/drive_c/kavrel/$script"
  run_wine "$script" cscript //nologo "C:\\kavrel\\$script" || status=$?
  check_closing_line "$script" "$status"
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
    start_controller 2 --mode timed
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
    start_controller 2 --mode timed
    export KAVREL_BENCH_PORT=1 KAVREL_BENCH_PULSE_PORT=2 KAVREL_BENCH_FRAMES="Z:$logs/frames-com2.log"
    wine "$programs/kavrel_win32_bench.exe" 2>>"$logs/wine.log" | tr -d '\r'
    exit "${PIPESTATUS[0]}"
    ;;
  *) fail "unknown test" ;;
esac
echo "wine test $name: passed"
