#!/usr/bin/env bash
# KStars's own INDI client against `kavrel indi --port` on the simulated
# controller (kavrel sim, a pseudo-terminal): KStars runs on a virtual X
# display with a session bus of its own and is driven over its D-Bus
# interface (org.kde.kstars /KStars/INDI) as a script or Ekos would. It
# connects to the server, links the focuser, reads its position, makes an
# absolute move, sees the position on the way of a second one and aborts it
# mid-way, and unlinks; it finds the profile's second focuser as a device of
# its own on the same server ("Kavrel guide", on a controller of its own),
# links and moves it while the first stays unlinked; then it starts the
# driver from the package's driver list as a local profile would. A second, raw
# client on the same server records what the driver itself sent (KStars marks
# a property Busy on its own the moment it sends it, so its view alone cannot
# tell whether the driver did). Every wait polls a condition with a deadline.
#
# Environment (set by CMake): KAVREL_PROGRAM (the kavrel program: both the
# simulator and the INDI server), KAVREL_VERSION (the project's version),
# KAVREL_KSTARS_LOGS (where the logs go; KStars's home is made there).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
: "${KAVREL_PROGRAM:=$root/build/asan/src/cli/kavrel}"
: "${KAVREL_VERSION:=$(sed -n 's/^project(Kavrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}"
: "${KAVREL_DRIVER_LIST:=$(dirname "$(dirname "$(dirname "$KAVREL_PROGRAM")")")/packaging/indi_kavrel.xml}"
: "${KAVREL_KSTARS_LOGS:=$root/build/kstars-logs}"
export KAVREL_KSTARS_LOGS
logs="$KAVREL_KSTARS_LOGS"
fail() {
  echo "kstars test: FAILED: $*" >&2
  exit 1
}
# shellcheck source=../../support/kstars_peer.sh
source "$here/../../support/kstars_peer.sh"

# The session: a process session and a D-Bus session bus of our own, so that
# KStars's bus is not a desktop's and every process started below can be found
# again at the end. The bus starts no services: KStars's password store
# (QtKeychain) would otherwise start kwalletd5, which has no display to use
# and would outlive the test.
if [ -z "${KAVREL_KSTARS_INSIDE:-}" ]; then
  check_peer_tools kstars
  enter_peer_session KAVREL_KSTARS_INSIDE "$0" "$@"
fi
session="$(ps -o sid= -p $$ | tr -d ' ')"
started=()
cleanup() {
  local status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    note_peer_state
    keep_failed_logs kstars.log controller.log guide-controller.log indi.err qdbus.err || true
  fi
  if [ -n "${observer_fd:-}" ]; then exec {observer_fd}>&-; fi
  stop_started "kstars test" || status=1
  exit "$status"
}
trap cleanup EXIT

# shellcheck source=../../support/checks.sh
source "$here/../../support/checks.sh"

start_display

# The controller: every speed slow, so that a long move is still under way
# when the abort arrives however busy the machine is.
"$KAVREL_PROGRAM" sim --position 20000 --slow-speed 400 --medium-speed 400 --fast-speed 400 \
  --log "$logs/controller.log" >"$logs/sim.out" 2>"$logs/sim.err" &
started+=($!)
wait_for 30 "kavrel sim gives its device" grep -qs '^/dev/' "$logs/sim.out"
device="$(head -n 1 "$logs/sim.out")"

# A second focuser, on a controller of its own; each focuser's port table
# gives its device, and one server serves both.
"$KAVREL_PROGRAM" sim --position 5000 --log "$logs/guide-controller.log" \
  >"$logs/guide-sim.out" 2>"$logs/guide-sim.err" &
started+=($!)
wait_for 30 "kavrel sim gives the guide's device" grep -qs '^/dev/' "$logs/guide-sim.out"
guide_device="$(head -n 1 "$logs/guide-sim.out")"
"$KAVREL_PROGRAM" --profile "$logs/profile" config add guide >"$logs/config.out" 2>&1 ||
  fail "kavrel config add guide: $(cat "$logs/config.out")"
"$KAVREL_PROGRAM" --profile "$logs/profile" config port 1 "$device" >>"$logs/config.out" 2>&1 ||
  fail "kavrel config port: $(cat "$logs/config.out")"
"$KAVREL_PROGRAM" --profile "$logs/profile" config port 1 "$guide_device" --focuser guide \
  >>"$logs/config.out" 2>&1 || fail "kavrel config port --focuser guide: $(cat "$logs/config.out")"

"$KAVREL_PROGRAM" --profile "$logs/profile" indi --port 0 \
  >"$logs/indi.out" 2>"$logs/indi.err" &
started+=($!)
indi_server=$!
server_port() { grep -ho '127\.0\.0\.1:[0-9][0-9]*' "$logs/indi.out" "$logs/indi.err" | head -n 1 | cut -d: -f2; }
server_listening() {
  kill -0 "$indi_server" 2>/dev/null || fail "kavrel indi ended: $(cat "$logs/indi.err")"
  [ -n "$(server_port)" ]
}
wait_for 30 "kavrel indi gives its address" server_listening
port="$(server_port)"

# The raw client: asks for every property, then records the stream.
exec {observer_fd}<>"/dev/tcp/127.0.0.1/$port"
printf '<getProperties version="1.7"/>\n' >&"$observer_fd"
cat <&"$observer_fd" >"$logs/observer.xml" &
started+=($!)

# KStars with a home of its own (a copy of the one made for the run): no
# first-run wizard, no tip of the day. Its driver list is the package's alone,
# and its INDI server the stand-in below.
use_peer_home "$logs/home"
mkdir -p "$HOME/.config" "$logs/drivers" "$logs/bin"
cp "$KAVREL_DRIVER_LIST" "$logs/drivers/indi_kavrel.xml"
cat >"$HOME/.config/kstarsrc" <<CONFIG
[GUI]
RunStartupWizard=false

[TipOfDay]
RunOnStart=false

[indi]
indiDriversDir=$logs/drivers
indiDriversAreInternal=false
indiServer=$logs/bin/indiserver
indiServerIsInternal=false
CONFIG
# INDI's server is not on this machine (it comes with INDI's drivers). The
# stand-in records how KStars starts it and the first command KStars writes
# to its control FIFO (which driver to start, under which name), then ends;
# KStars checks that the driver's program exists beside it.
cat >"$logs/bin/indiserver" <<'SERVER'
#!/bin/sh
echo "arguments: $*" >"$KAVREL_KSTARS_LOGS/indiserver.log"
fifo=""
while [ $# -gt 0 ]; do
  [ "$1" = -f ] && fifo="$2"
  shift
done
[ -n "$fifo" ] || exit 1
exec 3<>"$fifo"
IFS= read -r command <&3 && echo "command: $command" >>"$KAVREL_KSTARS_LOGS/indiserver.log"
SERVER
chmod 755 "$logs/bin/indiserver"
cp "$root/packaging/linux/indi_kavrel_focus" "$logs/bin/indi_kavrel_focus"
start_peer_kstars
kstars_answers() {
  kill -0 "$kstars_pid" 2>/dev/null || fail "KStars ended: $(tail -n 20 "$logs/kstars.log")"
  qdbus org.kde.kstars /KStars/INDI >/dev/null 2>&1
}
wait_for 180 "KStars answers on D-Bus" kstars_answers

# indi METHOD ARGUMENT...: one call of KStars's INDI interface; its answer.
indi() {
  qdbus org.kde.kstars /KStars/INDI "org.kde.kstars.INDI.$1" "${@:2}" 2>>"$logs/qdbus.err" ||
    fail "KStars's INDI.$1 ${*:2} failed: $(tail -n 3 "$logs/qdbus.err")"
}
state_is() { [ "$(indi getPropertyState Kavrel "$1")" = "$2" ]; }
# state_becomes PROPERTY STATE SECONDS: waits for STATE; Alert ends the test.
state_becomes() {
  local property="$1" wanted="$2" seconds="$3" deadline=$((SECONDS + $3)) state
  while true; do
    state="$(indi getPropertyState Kavrel "$property")"
    [ "$state" = "$wanted" ] && return 0
    if [ "$state" = Alert ] && [ "$wanted" != Alert ]; then
      fail "$property went Alert (driver said: $(tail -n 5 "$logs/indi.err"))"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$property is $state, not $wanted, after $seconds s (logs in $logs)"
    sleep 0.1
  done
}
position() { printf '%.0f' "$(indi getNumber Kavrel ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION)"; }

# absolute_updates: "STATE POSITION" of each complete ABS_FOCUS_POSITION
# update the driver sent the raw client, in order (quotes of either kind).
absolute_updates() {
  tr '\n' ' ' <"$logs/observer.xml" | awk '
    BEGIN { RS = "</setNumberVector>" }
    {
      start = index($0, "<setNumberVector")
      if (start == 0) next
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
# controller_position: the controller's last answer to GP (its position), in decimal.
controller_position() {
  local hex
  hex="$(awk '/<- :GP#/ { asked = 1; next } asked && /-> / { answer = $NF; asked = 0 } END { print answer }' \
    "$logs/controller.log" | tr -d '#')"
  [ -n "$hex" ] && printf '%d' "0x$hex"
}
update_count() { absolute_updates | wc -l; }
# updates_since N: the updates after the first N.
updates_since() { absolute_updates | tail -n +"$(($1 + 1))"; }
last_update_is() { [ "$(absolute_updates | tail -n 1 | cut -d' ' -f1)" = "$1" ]; }

# Connect to the server: the device and its always-defined properties.
defined() { ! state_is "$1" Invalid; }
check "connect" "$(indi connect 127.0.0.1 "$port")" true
device_listed() { indi getDevices | grep -qx Kavrel; }
wait_for 30 "KStars lists the device Kavrel" device_listed
for property in CONNECTION DRIVER_INFO DEVICE_PORT CONFIG_PROCESS; do
  wait_for 30 "KStars has $property" defined "$property"
done
check "DRIVER_EXEC" "$(indi getText Kavrel DRIVER_INFO DRIVER_EXEC)" indi_kavrel_focus
check "DRIVER_VERSION" "$(indi getText Kavrel DRIVER_INFO DRIVER_VERSION)" "$KAVREL_VERSION"
check "DRIVER_INTERFACE" "$(indi getText Kavrel DRIVER_INFO DRIVER_INTERFACE)" 8
check "PORT" "$(indi getText Kavrel DEVICE_PORT PORT)" "$device"
check "focuser properties before the link" "$(indi getPropertyState Kavrel ABS_FOCUS_POSITION)" Invalid

# Link: CONNECTION Ok, then the focuser's properties and its position.
check "CONNECT set" "$(indi setSwitch Kavrel CONNECTION CONNECT On)" true
check "CONNECTION sent" "$(indi sendProperty Kavrel CONNECTION)" true
state_becomes CONNECTION Ok 60
check "CONNECT" "$(indi getSwitch Kavrel CONNECTION CONNECT)" On
for property in ABS_FOCUS_POSITION FOCUS_MAX FOCUS_ABORT_MOTION; do
  wait_for 30 "KStars has $property" defined "$property"
done
check "position after the link" "$(position)" 20000
check "FOCUS_MAX" "$(printf '%.0f' "$(indi getNumber Kavrel FOCUS_MAX FOCUS_MAX_VALUE)")" 40000

# An absolute move: Busy at once from the driver, then one Ok at the target.
before="$(update_count)"
check "target set" "$(indi setNumber Kavrel ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION 20600)" true
check "move sent" "$(indi sendProperty Kavrel ABS_FOCUS_POSITION)" true
state_becomes ABS_FOCUS_POSITION Ok 60
check "position after the move (KStars)" "$(position)" 20600
wait_for 10 "the raw client has the move's Ok" last_update_is Ok
move_updates="$(updates_since "$before")"
check "first update of the move" "$(head -n 1 <<<"$move_updates" | cut -d' ' -f1)" Busy
check "updates of the move other than Busy" "$(grep -v '^Busy ' <<<"$move_updates")" "Ok 20600"
check "target sent to the controller" "$(grep -c "<- :SN$(printf '%04X' 20600)#" "$logs/controller.log" || true)" 1
check "position the controller gave last" "$(controller_position)" 20600

# A long move, aborted once the driver has answered Busy and the motor runs.
before="$(update_count)"
started_moves="$(grep -c '<- :FG#' "$logs/controller.log" || true)"
indi setNumber Kavrel ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION 39000 >/dev/null
check "long move sent" "$(indi sendProperty Kavrel ABS_FOCUS_POSITION)" true
driver_busy() { [ "$(updates_since "$before" | head -n 1 | cut -d' ' -f1)" = Busy ]; }
wait_for 30 "the driver answers the long move Busy" driver_busy
motor_started() { [ "$(grep -c '<- :FG#' "$logs/controller.log" || true)" -gt "$started_moves" ]; }
wait_for 30 "the controller gets the long move" motor_started
# The position on the way reaches KStars while the move is still Busy: read
# first, then the state, so a value seen with Busy came before the end.
live_in_kstars() {
  local shown
  shown="$(position)"
  state_is ABS_FOCUS_POSITION Busy || fail "ABS_FOCUS_POSITION ended before KStars showed a position on the way (it showed $shown)"
  [ "$shown" -gt 20600 ] && [ "$shown" -lt 39000 ]
}
wait_for 30 "KStars shows a position between 20600 and 39000 while the move is Busy" live_in_kstars
check "abort set" "$(indi setSwitch Kavrel FOCUS_ABORT_MOTION ABORT On)" true
check "abort sent" "$(indi sendProperty Kavrel FOCUS_ABORT_MOTION)" true
state_becomes FOCUS_ABORT_MOTION Ok 30
no_longer_busy() { ! state_is ABS_FOCUS_POSITION Busy; }
wait_for 30 "ABS_FOCUS_POSITION ends its Busy" no_longer_busy
aborted_state="$(indi getPropertyState Kavrel ABS_FOCUS_POSITION)"
case "$aborted_state" in
  Idle | Alert) passed=$((passed + 1)) ;;
  *) failed=$((failed + 1)); echo "FAIL: ABS_FOCUS_POSITION after the abort is $aborted_state, expected Idle or Alert" ;;
esac
check "halt sent to the controller" "$(grep -c '<- :FQ#' "$logs/controller.log" | awk '{ print ($1 > 0) ? "yes" : "no" }')" yes
# The position read again after the halt reaches KStars.
position_read_again() {
  local read_again
  read_again="$(controller_position)"
  [ -n "$read_again" ] && [ "$read_again" != 20600 ] && [ "$(position)" = "$read_again" ]
}
wait_for 30 "KStars shows the position read after the halt" position_read_again
stopped_at="$(position)"
check "position after the abort is short of the target ($stopped_at)" \
  "$([ "$stopped_at" -gt 20600 ] && [ "$stopped_at" -lt 39000 ] && echo yes || echo no)" yes
check "the abort's updates carry no Ok" "$(updates_since "$before" | grep -c '^Ok ' || true)" 0
check "the driver sent Busy positions on the way" \
  "$(updates_since "$before" | awk '$1 == "Busy" && $2 > 20600 && $2 < 39000 { n++ } END { print (n > 0) ? "yes" : "no" }')" yes

# Unlink: the focuser's properties are deleted, CONNECTION stays.
indi setSwitch Kavrel CONNECTION DISCONNECT On >/dev/null
check "disconnect sent" "$(indi sendProperty Kavrel CONNECTION)" true
for property in ABS_FOCUS_POSITION FOCUS_MAX FOCUS_ABORT_MOTION; do
  wait_for 30 "$property deleted at the unlink" state_is "$property" Invalid
done
state_becomes CONNECTION Idle 30
check "DISCONNECT" "$(indi getSwitch Kavrel CONNECTION DISCONNECT)" On

# The second focuser, a device of its own on the same connection: linked
# and moved on its own controller while the first stays unlinked.
guide="Kavrel guide"
guide_listed() { indi getDevices | grep -qx "$guide"; }
wait_for 30 "KStars lists the device $guide" guide_listed
guide_state_is() { [ "$(indi getPropertyState "$guide" "$1")" = "$2" ]; }
guide_position() { printf '%.0f' "$(indi getNumber "$guide" ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION)"; }
check "CONNECT set ($guide)" "$(indi setSwitch "$guide" CONNECTION CONNECT On)" true
check "CONNECTION sent ($guide)" "$(indi sendProperty "$guide" CONNECTION)" true
wait_for 60 "$guide links" guide_state_is CONNECTION Ok
wait_for 30 "KStars has $guide's ABS_FOCUS_POSITION" guide_state_is ABS_FOCUS_POSITION Ok
check "$guide's position after the link" "$(guide_position)" 5000
check "Kavrel stays unlinked" "$(indi getPropertyState Kavrel CONNECTION)" Idle
indi setNumber "$guide" ABS_FOCUS_POSITION FOCUS_ABSOLUTE_POSITION 5300 >/dev/null
check "$guide's move sent" "$(indi sendProperty "$guide" ABS_FOCUS_POSITION)" true
guide_arrived() { guide_state_is ABS_FOCUS_POSITION Ok && [ "$(guide_position)" = 5300 ]; }
wait_for 60 "$guide's move ends Ok at 5300" guide_arrived
check "target sent to the guide's controller" "$(grep -c "<- :SN$(printf '%04X' 5300)#" "$logs/guide-controller.log" || true)" 1
check "target not sent to Kavrel's controller" "$(grep -c "<- :SN$(printf '%04X' 5300)#" "$logs/controller.log" || true)" 0
indi setSwitch "$guide" CONNECTION DISCONNECT On >/dev/null
check "disconnect sent ($guide)" "$(indi sendProperty "$guide" CONNECTION)" true
wait_for 30 "$guide unlinks" guide_state_is CONNECTION Idle
check "KStars disconnects from the server" "$(indi disconnect 127.0.0.1 "$port")" true

# The driver list: KStars finds indi_kavrel_focus in it, starts its INDI
# server for it and asks for the driver under the device name Kavrel, as
# Ekos does for a local profile with the focuser "Kavrel".
check "start from the driver list" "$(indi start 7624 indi_kavrel_focus)" true
server_asked() { grep -qs '^command: ' "$logs/indiserver.log"; }
wait_for 60 "KStars asks its INDI server for the driver" server_asked
check "INDI server's port" "$(sed -n 's/^arguments: .*-p \([0-9]*\).*/\1/p' "$logs/indiserver.log")" 7624
check "driver KStars starts" "$(sed -n 's/^command: //p' "$logs/indiserver.log")" 'start indi_kavrel_focus -n "Kavrel"'

report_checks
