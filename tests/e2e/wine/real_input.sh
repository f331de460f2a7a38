# Real X input for Windows programs under Wine, as the setup dialog's tests
# give it (tests/platform/win32/setup_dialog_wine/real_input.h): a virtual X
# display for Wine to draw on, and a runner that carries out the program's
# "xdotool ARGUMENTS" lines on it and answers each with "done STATUS".
# Sourced by wine_test.sh (which provides fail, wine_as, helper_pids, $logs).

# start_virtual_display: Xvfb on a free display, exported as DISPLAY. Before
# the test's wineserver starts, so that every Wine process draws on it.
start_virtual_display() {
  local tool missing=() display_file
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ "${#missing[@]}" -eq 0 ] ||
    fail "missing ${missing[*]}; install the packages of tools/packages/setup.txt and windows.txt (./dev test does)"
  display_file="$logs/display"
  : >"$display_file"
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$display_file" 2>"$logs/xvfb.log" 9>&- &
  helper_pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  [ -s "$display_file" ] || fail "Xvfb did not start (see $logs/xvfb.log)"
  export DISPLAY=":$(head -n 1 "$display_file")"
}

# run_with_real_input OUTPUT BITS PROGRAM ARGS...: runs the Wine program,
# carries out its xdotool requests, and keeps its other lines in
# $logs/OUTPUT.out (and on standard output). Its status is the program's, or
# 1 when an xdotool request failed.
run_with_real_input() {
  local output="$1" which="$2" line answer input_failures=0 status=0 pid
  shift 2
  : >"$logs/$output.out"
  coproc walker { wine_as "$which" "$@" 2>>"$logs/wine.log"; }
  pid=$walker_PID
  local from_walker to_walker
  exec {from_walker}<&"${walker[0]}" {to_walker}>&"${walker[1]}"
  while IFS= read -r line <&"$from_walker"; do
    line="${line%$'\r'}"
    if [[ "$line" == "xdotool "* ]]; then
      read -r -a request <<<"${line#xdotool }"
      answer=0
      echo "xdotool ${request[*]}" >>"$logs/xdotool.log"
      xdotool "${request[@]}" >>"$logs/xdotool.log" 2>&1 || answer=$?
      [ "$answer" -eq 0 ] || input_failures=$((input_failures + 1))
      echo "done $answer" >&"$to_walker"
    else
      printf '%s\n' "$line" | tee -a "$logs/$output.out"
    fi
  done
  exec {from_walker}<&- {to_walker}>&-
  wait "$pid" || status=$?
  if [ "$input_failures" -gt 0 ]; then
    echo "xdotool failed $input_failures times (see $logs/xdotool.log)"
    return 1
  fi
  return "$status"
}
