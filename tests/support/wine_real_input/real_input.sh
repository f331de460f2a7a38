# shellcheck shell=bash
# Real X input for Windows programs under Wine, the shell's half of
# real_input.h (tests/platform/win32/setup_dialog_wine): a virtual X display
# for Wine to draw on, and a runner that carries out the program's
# "xdotool ARGUMENTS" lines on it and answers each with "done STATUS".
# Sourced by the Wine tests, which provide fail MESSAGE.

# The Xvfb started by start_virtual_display, for stop_virtual_display.
virtual_display_pid=""

# start_virtual_display LOG_FOLDER: Xvfb on a free display, exported as
# DISPLAY, its log in LOG_FOLDER/xvfb.log. Before the test's wineserver
# starts, so that every Wine process draws on it. The caller's exit trap
# calls stop_virtual_display.
start_virtual_display() {
  local logs="$1" tool missing=() display_file
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ "${#missing[@]}" -eq 0 ] ||
    fail "missing ${missing[*]}; install the packages of tools/packages/setup.txt and windows.txt (./dev test does)"
  display_file="$logs/display"
  : >"$display_file"
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$display_file" 2>"$logs/xvfb.log" 9>&- &
  virtual_display_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  [ -s "$display_file" ] || fail "Xvfb did not start (see $logs/xvfb.log)"
  export DISPLAY=":$(head -n 1 "$display_file")"
}

# stop_virtual_display: ends the Xvfb of start_virtual_display, if any.
stop_virtual_display() {
  [ -n "$virtual_display_pid" ] || return 0
  kill "$virtual_display_pid" 2>/dev/null || true
  wait "$virtual_display_pid" 2>/dev/null || true
  virtual_display_pid=""
}

# run_with_real_input LOG_FOLDER OUTPUT COMMAND...: runs COMMAND (a Wine
# program, started by the caller's wine function), carries out its xdotool
# requests (logged in LOG_FOLDER/xdotool.log; its standard error goes to
# LOG_FOLDER/wine.log), and keeps its other lines in the file OUTPUT (and on
# standard output). Its status is the program's, or 1 when an xdotool
# request failed.
run_with_real_input() {
  local logs="$1" output="$2" line answer input_failures=0 status=0 pid request
  shift 2
  : >"$output"
  coproc walker { "$@" 2>>"$logs/wine.log"; }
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
      printf '%s\n' "$line" | tee -a "$output"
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
