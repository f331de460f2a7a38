#!/usr/bin/env bash
# Ekos, KStars's observatory suite, drives Kavrel as a person at the telescope
# would: a Remote profile whose one server (a test-only hub) serves Kavrel
# (`kavrel indi --port` on the simulated controller `kavrel sim`) and a test
# camera, started over Ekos's D-Bus interface, its Focus module driven over
# D-Bus, the absolute moves and Stop through Ekos's own INDI client. A raw client on the hub records what the driver
# sent, and the simulator's log what went over the wire.
#
# ekos_test.sh focus      Focus Out/In by steps, Go to a typed target, Stop
# ekos_test.sh backlash   a backlash set in Mechanics reaches the driver
# ekos_test.sh autofocus  Ekos's autofocus on frames of the test camera ends
#                         complete near the best focus, through Kavrel's backlash
#
# Environment (set by CMake): KAVREL_PROGRAM, KAVREL_DRIVER_LIST,
# KAVREL_EKOS_LOGS (where logs and screenshots go; KStars's home is made
# there). Every wait polls a condition with a deadline.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
mode="${1:-}"
case "$mode" in
  focus | backlash | autofocus) ;;
  *)
    echo "usage: $0 focus|backlash|autofocus" >&2
    exit 2
    ;;
esac
: "${KAVREL_PROGRAM:=$root/build/asan/src/cli/kavrel}"
: "${KAVREL_DRIVER_LIST:=$(dirname "$(dirname "$(dirname "$KAVREL_PROGRAM")")")/packaging/indi_kavrel.xml}"
: "${KAVREL_EKOS_LOGS:=$root/build/ekos-logs/$mode}"
export KAVREL_EKOS_LOGS
logs="$KAVREL_EKOS_LOGS"
python=/usr/bin/python3
fail() {
  echo "ekos test ($mode): FAILED: $*" >&2
  exit 1
}
# shellcheck source=../../support/kstars_peer.sh
source "$here/../../support/kstars_peer.sh"

if [ -z "${KAVREL_EKOS_INSIDE:-}" ]; then
  [ -x "$python" ] || fail "missing $python (python3); install the packages of tools/packages/ekos.txt with --no-install-recommends (./dev test does)"
  check_peer_tools ekos sqlite3 xwd xwdtopnm pnmtopng
  enter_peer_session KAVREL_EKOS_INSIDE "$0" "$@"
fi
session="$(ps -o sid= -p $$ | tr -d ' ')"
started=()
cleanup() {
  local status=$?
  trap - EXIT
  [ "$status" -eq 0 ] || note_failure
  if [ -n "${observer_fd:-}" ]; then exec {observer_fd}>&-; fi
  stop_started "ekos test" || status=1
  exit "$status"
}
# note_failure: what a failed run saw, from every side, kept and shown.
note_failure() {
  # Ekos's own account of the autofocus, while KStars is still up.
  if [ "$mode" = autofocus ] && [ -n "${kstars_pid:-}" ] && kill -0 "$kstars_pid" 2>/dev/null; then
    timeout 10 qdbus org.kde.kstars /KStars/Ekos/Focus org.freedesktop.DBus.Properties.Get \
      org.kde.kstars.Ekos.Focus logText 2>/dev/null | tac >"$logs/focus-log-at-failure.txt" || true
  fi
  if declare -F absolute_updates >/dev/null; then
    absolute_updates >"$logs/position-updates.txt" 2>/dev/null || true
  fi
  note_peer_state
  keep_failed_logs focus-log-at-failure.txt position-updates.txt hub.log camera.log controller.log indi.err hub.err \
    camera.err qdbus.err || true
}
trap cleanup EXIT

# shellcheck source=../../support/checks.sh
source "$here/../../support/checks.sh"

start_display

# The controller: Ekos's manual moves are short; slow enough that Stop lands
# mid-way however busy the machine is, fast enough for autofocus's scans.
case "$mode" in
  autofocus) speeds=(--slow-speed 3200 --medium-speed 3200 --fast-speed 3200) ;;
  *) speeds=(--slow-speed 400 --medium-speed 400 --fast-speed 400) ;;
esac
"$KAVREL_PROGRAM" sim --position 20000 "${speeds[@]}" --log "$logs/controller.log" \
  >"$logs/sim.out" 2>"$logs/sim.err" &
started+=($!)
wait_for 30 "kavrel sim gives its device" grep -qs '^/dev/' "$logs/sim.out"
device="$(head -n 1 "$logs/sim.out")"

if [ "$mode" = autofocus ]; then
  # Kavrel's own backlash compensation in play during the focus run.
  "$KAVREL_PROGRAM" --profile "$logs/profile" config set "Backlash Enable" True >/dev/null
  "$KAVREL_PROGRAM" --profile "$logs/profile" config set "Backlash Steps" 40 >/dev/null
fi
"$KAVREL_PROGRAM" --profile "$logs/profile" --device "$device" indi --port 0 \
  >"$logs/indi.out" 2>"$logs/indi.err" &
started+=($!)
indi_server=$!
server_port() { grep -ho '127\.0\.0\.1:[0-9][0-9]*' "$logs/indi.out" "$logs/indi.err" | head -n 1 | cut -d: -f2; }
server_listening() {
  kill -0 "$indi_server" 2>/dev/null || fail "kavrel indi ended: $(cat "$logs/indi.err")"
  [ -n "$(server_port)" ]
}
wait_for 30 "kavrel indi gives its address" server_listening
kavrel_port="$(server_port)"

camera_options=()
if [ "$mode" = autofocus ]; then
  # The best focus, away from the start and inside the scan of Ekos's Linear
  # 1 Pass (it starts 5 steps outward of the position and steps inward).
  best_focus=19800
  camera_options=(--best-focus "$best_focus" --focuser "127.0.0.1:$kavrel_port" --focuser-name Kavrel)
fi
"$python" "$here/camera.py" --port-file "$logs/camera.port" --name "Test Camera" --log "$logs/camera.log" \
  "${camera_options[@]}" 2>"$logs/camera.err" &
started+=($!)
wait_for 30 "the test camera gives its port" test -s "$logs/camera.port"
"$python" "$here/hub.py" --port-file "$logs/hub.port" --upstream "Kavrel=127.0.0.1:$kavrel_port" \
  --upstream "Test Camera=127.0.0.1:$(cat "$logs/camera.port")" --log "$logs/hub.log" 2>"$logs/hub.err" &
started+=($!)
wait_for 30 "the hub gives its port" test -s "$logs/hub.port"
hub_port="$(cat "$logs/hub.port")"

# The raw client on the hub: everything Kavrel sends, as Ekos gets it.
exec {observer_fd}<>"/dev/tcp/127.0.0.1/$hub_port"
printf '<getProperties version="1.7" device="Kavrel"/>\n' >&"$observer_fd"
cat <&"$observer_fd" >"$logs/observer.xml" &
started+=($!)

# KStars with a home of its own (a copy of the one made for the run), and
# the stand-in INDI server on PATH: KStars will not open Ekos without a
# program of that name, and a Remote profile never runs it. It is not an
# INDI server: it says so and fails.
use_peer_home "$logs/home"
mkdir -p "$HOME/.config" "$logs/drivers" "$logs/bin"
cp "$KAVREL_DRIVER_LIST" "$logs/drivers/indi_kavrel.xml"
cat >"$logs/bin/indiserver" <<'SERVER'
#!/bin/sh
echo "indiserver stand-in run with: $*" >>"$KAVREL_EKOS_LOGS/indiserver.log"
echo "indiserver: a stand-in of the Ekos test, not an INDI server" >&2
exit 1
SERVER
chmod 755 "$logs/bin/indiserver"
export PATH="$logs/bin:$PATH"
write_settings() {
  cat >"$HOME/.config/kstarsrc" <<CONFIG
[GUI]
RunStartupWizard=false

[TipOfDay]
RunOnStart=false

[indi]
indiDriversDir=$logs/drivers
indiDriversAreInternal=false

[Focus]
FocusExposure=1
FocusAutoStarEnabled=true
CONFIG
}

kstars_pid=""
start_kstars() {
  # KStars's INDI client says when it is connected and what it got.
  start_peer_kstars QT_LOGGING_RULES="org.kde.kstars.indi.debug=true"
  wait_for 180 "KStars answers on D-Bus" kstars_answers
}
kstars_answers() {
  kill -0 "$kstars_pid" 2>/dev/null || fail "KStars ended: $(tail -n 20 "$logs/kstars.log")"
  qdbus org.kde.kstars /KStars/Ekos >/dev/null 2>&1
}

# The profile goes into KStars's user database while KStars is stopped
# (there is no D-Bus call that adds one).
database="$HOME/.local/share/kstars/userdb.sqlite"
profile="Kavrel Ekos test"
sqlite3 "$database" <<SQL || fail "cannot write the profile into $database"
INSERT INTO profile (name, host, port, autoconnect, guidertype, indihub, portselector)
  VALUES ('$profile', '127.0.0.1', $hub_port, 1, 0, 0, 0);
INSERT INTO driver (label, role, profile) SELECT 'Kavrel', 'Focuser', id FROM profile WHERE name = '$profile';
INSERT INTO driver (label, role, profile) SELECT 'Test Camera', 'CCD', id FROM profile WHERE name = '$profile';
SQL
write_settings
start_kstars

qdbus_call() {
  qdbus org.kde.kstars "$@" 2>>"$logs/qdbus.err" || fail "D-Bus call $* failed: $(tail -n 3 "$logs/qdbus.err")"
}
ekos_property() { qdbus_call /KStars/Ekos org.freedesktop.DBus.Properties.Get org.kde.kstars.Ekos "$1"; }
focus_property() { qdbus_call /KStars/Ekos/Focus org.freedesktop.DBus.Properties.Get org.kde.kstars.Ekos.Focus "$1"; }

check "profile chosen" "$(qdbus_call /KStars/Ekos setProfile "$profile")" true
qdbus_call /kstars/MainWindow_1/actions/ekos trigger >/dev/null
qdbus_call /KStars/Ekos start >/dev/null
ekos_connected() { [ "$(ekos_property ekosStatus)" = 2 ]; }
wait_for 120 "Ekos establishes its devices (ekosStatus 2)" ekos_connected
focus_module() { qdbus org.kde.kstars /KStars/Ekos/Focus >/dev/null 2>&1; }
wait_for 60 "Ekos makes its Focus module" focus_module
focuser_is_kavrel() { [ "$(focus_property focuser 2>/dev/null)" = Kavrel ]; }
wait_for 60 "the Focus module's focuser is Kavrel" focuser_is_kavrel
check "focuser" "$(focus_property focuser)" Kavrel

# What the driver sent, as the raw client on the hub got it.
# absolute_updates: "STATE POSITION" of each ABS_FOCUS_POSITION definition
# or update.
absolute_updates() {
  tr '\n' ' ' <"$logs/observer.xml" | awk '
    BEGIN { RS = "</(set|def)NumberVector>" }
    {
      if (!match($0, /<(set|def)NumberVector/)) next
      start = RSTART
      element = substr($0, start)
      if (element !~ /name=["\x27]ABS_FOCUS_POSITION["\x27]/) next
      if (!match(element, /state=["\x27][A-Za-z]*["\x27]/)) next
      state = substr(element, RSTART + 7, RLENGTH - 8)
      if (!match(element, /FOCUS_ABSOLUTE_POSITION["\x27][^>]*>[^<]*</)) next
      value = substr(element, RSTART, RLENGTH - 1)
      sub(/.*>/, "", value)
      gsub(/[ \t]/, "", value)
      printf "%s %.0f\n", state, value
    }'
}
update_count() { absolute_updates | wc -l; }
updates_since() { absolute_updates | tail -n +"$(($1 + 1))"; }
last_update() { absolute_updates | tail -n 1; }
# controller_position: the controller's last answer to GP, in decimal.
controller_position() {
  local hex
  hex="$(awk '/<- :GP#/ { asked = 1; next } asked && /-> / { answer = $NF; asked = 0 } END { print answer }' \
    "$logs/controller.log" | tr -d '#')"
  [ -n "$hex" ] && printf '%d' "0x$hex"
}
frames_sent() { grep -c "<- :$1" "$logs/controller.log" || true; }
# move_ends_ok_at BEFORE POSITION: the driver's updates since BEFORE end Ok at POSITION.
move_ends_ok_at() { [ "$(updates_since "$1" | tail -n 1)" = "Ok $2" ]; }
# screenshot NAME: the whole display, as build/…/NAME.png.
screenshot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$logs/$1.png" 2>/dev/null ||
    fail "the screenshot $1 could not be taken"
}
# indi METHOD ARGUMENT...: a call of Ekos's own INDI client.
indi() { qdbus_call /KStars/INDI "org.kde.kstars.INDI.$1" "${@:2}"; }
# answers PROPERTY: the states of the driver's updates of it, one a line.
answers() {
  tr '\n' ' ' <"$logs/observer.xml" | { grep -o "<set[A-Za-z]*Vector [^>]*name=[\"']$1[\"'][^>]*>" || true; } |
    sed -n "s/.*state=[\"']\([A-Za-z]*\)[\"'].*/\1/p"
}
# stored SETTING: the setting's stored text in Kavrel's profile.
stored() {
  "$KAVREL_PROGRAM" --profile "$logs/profile" --json config |
    "$python" -c 'import json, sys; print(json.load(sys.stdin)["Settings"][sys.argv[1]]["Stored"])' "$1"
}
not_busy_now() { ! last_update | grep -q '^Busy '; }
has_position() { [ -n "$(absolute_updates | head -n 1)" ]; }
wait_for 30 "the driver's position reaches the raw client" has_position
start_position="$(last_update | cut -d' ' -f2)"
check "position at the start" "$start_position" 20000
screenshot ekos-connected

if [ "$mode" = focus ]; then
  # Focus Out and Focus In by the given steps: each ends Ok at the position
  # moved to, and the controller is sent that target.
  expected="$start_position"
  for move in "focusOut 250" "focusIn 400" "focusOut 1000"; do
    read -r direction steps <<<"$move"
    if [ "$direction" = focusOut ]; then expected=$((expected + steps)); else expected=$((expected - steps)); fi
    before="$(update_count)"
    check "$move accepted" "$(qdbus_call /KStars/Ekos/Focus "$direction" "$steps")" true
    wait_for 60 "$move ends Ok at $expected (driver sent: $(updates_since "$before" | tail -n 3 | tr '\n' ' '))" \
      move_ends_ok_at "$before" "$expected"
    check "$move: first update" "$(updates_since "$before" | head -n 1 | cut -d' ' -f1)" Busy
    check "$move: target sent to the controller" "$(frames_sent "SN$(printf '%04X' "$expected")#")" 1
    check "$move: position the controller gave" "$(controller_position)" "$expected"
  done
  screenshot focus-after-moves

  # Go to a target: what the Focus tab's Go to sends (an absolute target).
  target=20400
  before="$(update_count)"
  check "target set" "$(indi setNumber Kavrel ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION "$target")" true
  check "Go to sent" "$(indi sendProperty Kavrel ABS_FOCUS_POSITION)" true
  wait_for 60 "Go to $target ends Ok" move_ends_ok_at "$before" "$target"
  check "Go to: target sent to the controller" "$(frames_sent "SN$(printf '%04X' "$target")#")" 1

  # Stop during a long move: FQ on the wire, Idle at the position read after.
  before="$(update_count)"
  halts_before="$(frames_sent 'FQ#')"
  indi setNumber Kavrel ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION 30000 >/dev/null
  check "long move sent" "$(indi sendProperty Kavrel ABS_FOCUS_POSITION)" true
  on_the_way() { updates_since "$before" | awk '$1 == "Busy" && $2 > 20400 && $2 < 30000 { found = 1 } END { exit !found }'; }
  wait_for 30 "the long move is under way (a Busy position between 20400 and 30000)" on_the_way
  screenshot focus-moving
  check "Stop set" "$(indi setSwitch Kavrel FOCUS_ABORT_MOTION ABORT On)" true
  check "Stop sent" "$(indi sendProperty Kavrel FOCUS_ABORT_MOTION)" true
  halted() { [ "$(frames_sent 'FQ#')" -gt "$halts_before" ]; }
  wait_for 30 "the halt (FQ) goes to the controller" halted
  not_busy() { ! updates_since "$before" | tail -n 1 | grep -q '^Busy '; }
  wait_for 30 "the move ends after the Stop" not_busy
  stopped="$(updates_since "$before" | tail -n 1)"
  check "state after the Stop" "${stopped% *}" Idle
  check "position after the Stop is the one read from the controller" "${stopped#* }" "$(controller_position)"
  check "stopped short of the target (${stopped#* })" \
    "$([ "${stopped#* }" -gt 20400 ] && [ "${stopped#* }" -lt 30000 ] && echo yes || echo no)" yes
  screenshot focus-stopped
fi

if [ "$mode" = backlash ]; then
  # What Focus → Mechanics sends when the user types a backlash of 25: the
  # toggle on and the steps, while the focuser is connected and idle.
  toggle_answers="$(answers FOCUS_BACKLASH_TOGGLE | wc -l)"
  steps_answers="$(answers FOCUS_BACKLASH_STEPS | wc -l)"
  check "backlash toggle set" "$(indi setSwitch Kavrel FOCUS_BACKLASH_TOGGLE INDI_ENABLED On)" true
  indi setSwitch Kavrel FOCUS_BACKLASH_TOGGLE INDI_DISABLED Off >/dev/null
  check "backlash toggle sent" "$(indi sendProperty Kavrel FOCUS_BACKLASH_TOGGLE)" true
  check "backlash steps set" "$(indi setNumber Kavrel FOCUS_BACKLASH_STEPS FOCUS_BACKLASH_VALUE 25)" true
  check "backlash steps sent" "$(indi sendProperty Kavrel FOCUS_BACKLASH_STEPS)" true
  # answered PROPERTY BEFORE: the driver sent an update of it after the first BEFORE.
  answered() { [ "$(answers "$1" | wc -l)" -gt "$2" ]; }
  wait_for 30 "the driver answers FOCUS_BACKLASH_TOGGLE with an update (what it sent is in observer.xml)" \
    answered FOCUS_BACKLASH_TOGGLE "$toggle_answers"
  wait_for 30 "the driver answers FOCUS_BACKLASH_STEPS with an update" answered FOCUS_BACKLASH_STEPS "$steps_answers"
  check "the driver's answer to FOCUS_BACKLASH_TOGGLE" "$(answers FOCUS_BACKLASH_TOGGLE | tail -n 1)" Ok
  check "the driver's answer to FOCUS_BACKLASH_STEPS" "$(answers FOCUS_BACKLASH_STEPS | tail -n 1)" Ok
  # KStars reads the driver's answers on its own connection, after the
  # observer may have: its view is waited for, then checked.
  ekos_sees_backlash() {
    [ "$(printf '%.0f' "$(indi getNumber Kavrel FOCUS_BACKLASH_STEPS FOCUS_BACKLASH_VALUE)")" = 25 ] &&
      [ "$(indi getSwitch Kavrel FOCUS_BACKLASH_TOGGLE INDI_ENABLED)" = On ]
  }
  wait_for 30 "Ekos's view of the backlash shows the driver's answers" ekos_sees_backlash
  check "backlash steps in Ekos's view" \
    "$(printf '%.0f' "$(indi getNumber Kavrel FOCUS_BACKLASH_STEPS FOCUS_BACKLASH_VALUE)")" 25
  check "backlash in Ekos's view" "$(indi getSwitch Kavrel FOCUS_BACKLASH_TOGGLE INDI_ENABLED)" On
  check "backlash enable stored in the profile" "$(stored "Backlash Enable")" True
  check "backlash steps stored in the profile" "$(stored "Backlash Steps")" 25
  # The next move outward (against the final direction, inward) overshoots
  # by 25 steps, then comes back to its target.
  target=$((start_position + 300))
  before="$(update_count)"
  check "focusOut 300 accepted" "$(qdbus_call /KStars/Ekos/Focus focusOut 300)" true
  wait_for 60 "focusOut 300 ends Ok at $target" move_ends_ok_at "$before" "$target"
  check "targets sent to the controller, in order" \
    "$(grep -o '<- :SN[0-9A-F]*#' "$logs/controller.log" | tail -n 2 | tr '\n' ' ')" \
    "<- :SN$(printf '%04X' $((target + 25)))# <- :SN$(printf '%04X' "$target")# "
  check "position the controller gave" "$(controller_position)" "$target"
fi

if [ "$mode" = autofocus ]; then
  camera_is_ours() { [ "$(focus_property camera 2>/dev/null)" = "Test Camera" ]; }
  wait_for 60 "the Focus module's camera is the test camera" camera_is_ours
  check "autofocus possible" "$(qdbus_call /KStars/Ekos/Focus canAutoFocus)" true
  step=100
  qdbus_call /KStars/Ekos/Focus setAutoStarEnabled true >/dev/null
  qdbus_call /KStars/Ekos/Focus setAutoSubFrameEnabled true >/dev/null
  # Box 64 px, steps of 100, at most 3000 steps of travel, 1 % tolerance.
  qdbus_call /KStars/Ekos/Focus setAutoFocusParameters 64 "$step" 3000 1 >/dev/null
  qdbus_call /KStars/Ekos/Focus start >/dev/null
  focus_status() { focus_property status; }
  # Ekos's focus states: 1 complete, 2 failed, 3 aborted.
  focus_ended() {
    case "$(focus_status)" in
      1 | 2 | 3) return 0 ;;
      *) return 1 ;;
    esac
  }
  wait_for 150 "Ekos's autofocus ends (the frames it got are in camera.log)" focus_ended
  qdbus_call /KStars/Ekos/Focus org.freedesktop.DBus.Properties.Get org.kde.kstars.Ekos.Focus logText \
    >"$logs/focus-log.txt" || true
  screenshot autofocus-ended
  check "autofocus status (1: complete) — Ekos said: $(tail -n 2 "$logs/focus-log.txt" | tr '\n' ' ')" \
    "$(focus_status)" 1
  wait_for 30 "the focuser settles" not_busy_now
  focused_at="$(last_update | cut -d' ' -f2)"
  distance=$((focused_at - best_focus))
  check "autofocus ends within two steps of $step of the best focus $best_focus (at $focused_at)" \
    "$([ "${distance#-}" -le $((2 * step)) ] && echo yes || echo no)" yes
  # Kavrel's backlash (40 steps, final direction inward) under Ekos's scan:
  # each target Ekos asked for (its moves, from its focus log, oldest first)
  # reaches the controller straight when inward, and as an overshoot 40
  # beyond it then the target when outward. Ekos's own backlash move (out 40
  # more, then in 40) is among the targets asked for, not the overshoot.
  asked="$(tac "$logs/focus-log.txt" | { grep -o 'Focusing \(outward\|inward\) by [0-9]* steps' || true; } |
    awk -v position="$start_position" '{ position += ($2 == "outward") ? $4 : -$4; print position }')"
  expected_targets="$(awk -v position="$start_position" '
    { if ($1 > position) print $1 + 40; print $1; position = $1 }' <<<"$asked")"
  targets="$(grep -o '<- :SN[0-9A-F]*#' "$logs/controller.log" | sed 's/.*:SN\([0-9A-F]*\)#/\1/' |
    while read -r hex; do printf '%d\n' "0x$hex"; done)"
  check "Ekos asked for outward moves (against the final direction)" \
    "$(awk -v position="$start_position" '$1 > position { outward = 1 } { position = $1 } END { print outward ? "yes" : "no" }' <<<"$asked")" yes
  check "targets the controller got, for Ekos's $(wc -l <<<"$asked") moves" \
    "$(tr '\n' ' ' <<<"$targets")" "$(tr '\n' ' ' <<<"$expected_targets")"
  check "the last target is where the autofocus ended" "$(tail -n 1 <<<"$targets")" "$focused_at"
  check "position the controller gave" "$(controller_position)" "$focused_at"
fi

report_checks
