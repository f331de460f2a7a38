# shellcheck shell=bash
# What the tests with KStars as the peer (its INDI client, Ekos) share: the
# checks before they start it, its session bus, the display, its home, its
# start, the waits, what a failure shows of it and the check for leaked
# processes. Sourced by a test that defines fail MESSAGE and $logs, and
# keeps what it starts in the array $started and its process session's id
# in $session.
# shellcheck disable=SC2154

# The peer is the client and nothing else: no INDI driver, driver library or
# INDI server may be on this machine.
refuse_indi_drivers() {
  local driver_packages
  driver_packages="$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 2>/dev/null |
    awk '$1 ~ /^[ih]i/ && ($2 == "indi-bin" || $2 == "libindi-dev" || $2 ~ /^libindi.*driver/ || $2 ~ /^indi-/) { print $2 }' |
    tr '\n' ' ' | sed 's/ $//')"
  [ -z "$driver_packages" ] ||
    fail "INDI driver packages are installed: $driver_packages; remove them (apt-get purge $driver_packages): this machine must hold no INDI driver"
  if command -v indiserver >/dev/null 2>&1; then
    fail "an indiserver is installed at $(command -v indiserver); this machine must hold no INDI server or driver"
  fi
}

# check_peer_programs LIST TOOL...: fails unless every TOOL, Qt 5's qdbus
# and gdb are there and no INDI driver is; LIST is the package list
# (tools/packages/LIST.txt) that installs the tools.
check_peer_programs() {
  local list="$1" tool
  shift
  local missing=()
  for tool in kstars qdbus Xvfb dbus-run-session setsid dpkg-query gdb "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  # Debian's qdbus is qtchooser's front; the Qt 5 program is qdbus-qt5's.
  [ -x /usr/lib/qt5/bin/qdbus ] || missing+=("/usr/lib/qt5/bin/qdbus (qdbus-qt5)")
  [ "${#missing[@]}" -eq 0 ] ||
    fail "missing ${missing[*]}; install the packages of tools/packages/$list.txt with --no-install-recommends (./dev test does)"
  refuse_indi_drivers
}

# check_peer_tools LIST TOOL...: check_peer_programs, and the kavrel program
# and the driver list are there.
check_peer_tools() {
  check_peer_programs "$@"
  [ -x "$KAVREL_PROGRAM" ] || fail "no kavrel program at $KAVREL_PROGRAM; build it (./dev test does)"
  [ -f "$KAVREL_DRIVER_LIST" ] || fail "no driver list at $KAVREL_DRIVER_LIST; configure the build (./dev test does)"
}

# enter_peer_session INSIDE_VARIABLE SCRIPT ARGUMENT...: starts SCRIPT again
# with a fresh $logs, in a process session of its own (so that what it
# leaves running can be found) on a session bus of its own, with
# INSIDE_VARIABLE set so that it knows it is inside.
enter_peer_session() {
  local inside="$1"
  shift
  rm -rf "$logs"
  mkdir -p "$logs"
  write_session_bus_config "$logs/session-bus.conf"
  export "$inside=1"
  exec setsid --wait dbus-run-session --config-file="$logs/session-bus.conf" -- "$@"
}

# stop_process PID: asks PID to end, and after 10 s makes it.
stop_process() {
  local pid="$1"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# write_session_bus_config FILE: a session bus of the test's own that starts
# no services (KStars's password store would start kwalletd5, which outlives
# the test).
write_session_bus_config() {
  cat >"$1" <<'BUS'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds;
# fails naming DESCRIPTION and the logs folder ($logs) when it does not.
wait_for() {
  local seconds="$1" description="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$description: not within $seconds s (logs in $logs)"
    sleep 0.1
  done
}

# leftover_processes SESSION: the processes of the test's process session
# other than this shell and the session bus (a helper KStars started, which
# would leak), one "PID ARGS" a line.
leftover_processes() {
  local substitution=$BASHPID
  ps -o pid=,args= -s "$1" | awk -v self=$$ -v substitution="$substitution" '$1 != self && $1 != substitution && $2 !~ /^(ps|awk|dbus-daemon|dbus-run-session)$/ && $2 !~ /\/(dbus-daemon|dbus-run-session)$/'
}

# stop_started NAME: stops what the test started ($started, newest first:
# KStars before the servers it is connected to, a server before the
# controller it drives), then fails, naming NAME, if anything else of the
# test's process session ($session) is left (a helper KStars started, which
# would leak), and kills it.
stop_started() {
  local name="$1" index leftover pid
  for ((index = ${#started[@]} - 1; index >= 0; index--)); do
    stop_process "${started[index]}"
  done
  leftover="$(leftover_processes "$session")"
  [ -n "$leftover" ] || return 0
  echo "$name: FAILED: processes left behind:" >&2
  echo "$leftover" >&2
  while read -r pid _; do kill -KILL "$pid" 2>/dev/null || true; done <<<"$leftover"
  return 1
}

# start_display: a virtual display (Xvfb picks a free one itself, so tests
# never race for a number), added to $started and exported as DISPLAY.
start_display() {
  Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp 8>"$logs/display" 2>"$logs/xvfb.log" &
  started+=($!)
  wait_for 30 "Xvfb gives its display" test -s "$logs/display"
  DISPLAY=":$(head -n 1 "$logs/display")"
  export DISPLAY
}

# start_peer_kstars [ENVIRONMENT...]: KStars on the display, its output in
# $logs/kstars.log, as $kstars_pid (added to $started). It runs in $logs with
# core dumps on, so that a KStars that crashes leaves its core there for
# note_peer_state.
start_peer_kstars() {
  (
    cd "$logs" || exit 1
    ulimit -c unlimited 2>/dev/null || true
    # KStars crashes at start on Qt's offscreen platform.
    exec env "$@" QT_QPA_PLATFORM=xcb kstars
  ) >>"$logs/kstars.log" 2>&1 &
  kstars_pid=$!
  started+=("$kstars_pid")
}

# make_peer_home DIRECTORY: a KStars home, made by starting KStars once on
# an empty one and stopping it when its user database (where Ekos keeps its
# profiles) and its catalogs are made. The tests copy one home made once for
# the run (use_peer_home) rather than each making its own: every KStars
# start is one more chance for KStars's own start-up crash (see
# tests/e2e/kstars/CMakeLists.txt).
make_peer_home() {
  local home="$1"
  rm -rf "$home" "$home.part"
  mkdir -p "$home.part/.config"
  printf '[GUI]\nRunStartupWizard=false\n\n[TipOfDay]\nRunOnStart=false\n' >"$home.part/.config/kstarsrc"
  start_peer_kstars HOME="$home.part"
  wait_for 180 "KStars makes its home (its user database and catalogs)" peer_home_made "$home.part"
  stop_process "$kstars_pid"
  mv "$home.part" "$home"
}
peer_home_made() {
  kill -0 "$kstars_pid" 2>/dev/null || fail "KStars ended while making its home: $(tail -n 20 "$logs/kstars.log")"
  [ -s "$1/.local/share/kstars/userdb.sqlite" ] && grep -q 'Loaded DSO catalogs' "$logs/kstars.log" &&
    qdbus org.kde.kstars /KStars >/dev/null 2>&1
}

# use_peer_home DIRECTORY: DIRECTORY becomes $HOME, a copy of the home made
# for the run ($KAVREL_KSTARS_HOME, the kstars.home test's), or of one made
# here when the test runs without it.
use_peer_home() {
  local made="${KAVREL_KSTARS_HOME:-}"
  if [ -z "$made" ] || [ ! -d "$made" ]; then
    made="$logs/made-home"
    make_peer_home "$made"
  fi
  rm -rf "$1"
  cp -a "$made" "$1"
  export HOME="$1"
}

# note_peer_state: after a failure, where KStars was: the stack of each of
# its threads while it still runs (a KStars that waits on something shows
# what), or the backtrace of the core a crashed one left. Written to
# $logs/kstars-threads.txt or kstars-backtrace.txt and shown.
note_peer_state() {
  local core
  if [ -n "${kstars_pid:-}" ] && kill -0 "$kstars_pid" 2>/dev/null; then
    timeout 60 gdb -p "$kstars_pid" -batch -ex "thread apply all bt 25" 2>&1 |
      grep '^#\|^Thread' >"$logs/kstars-threads.txt" || true
    [ ! -s "$logs/kstars-threads.txt" ] || echo "KStars still ran; where each of its threads was: kstars-threads.txt" >&2
  fi
  for core in "$logs"/core*; do
    [ -f "$core" ] || continue
    {
      echo "KStars crashed; its backtrace:"
      timeout 60 gdb -batch -ex bt "$(command -v kstars)" "$core" 2>&1 | grep '^#' | awk '!seen[$0]++' | head -n 30
    } >"$logs/kstars-backtrace.txt" || true
    rm -f "$core"
  done
  [ ! -s "$logs/kstars-backtrace.txt" ] || cat "$logs/kstars-backtrace.txt" >&2
}

# keep_failed_logs FILE...: after a failed run, copies $logs beside itself
# (the next run starts by removing $logs), says where, and shows the end of
# each FILE of it that exists, so that the failure can be read from the
# test's output alone.
keep_failed_logs() {
  local kept file
  kept="$logs.failed-$(date -u +%Y%m%dT%H%M%SZ)-$$"
  cp -a "$logs" "$kept" 2>/dev/null || kept="$logs (could not be copied)"
  echo "logs of this failed run: $kept" >&2
  for file in "$@"; do
    [ -s "$logs/$file" ] || continue
    echo "--- the end of $file:" >&2
    tail -n 15 "$logs/$file" | cut -c 1-300 >&2
  done
}
