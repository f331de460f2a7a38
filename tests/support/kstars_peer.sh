# shellcheck shell=bash
# What the tests with KStars as the peer (its INDI client, Ekos) share: the
# checks before they start it, its session bus, the display, the waits and
# the check for leaked processes. Sourced by a test that defines fail MESSAGE
# and $logs.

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

# check_peer_tools LIST TOOL...: fails unless every TOOL, Qt 5's qdbus, the
# kavrel program and the driver list are there and no INDI driver is; LIST
# is the package list (tools/packages/LIST.txt) that installs the tools.
check_peer_tools() {
  local list="$1" tool
  shift
  local missing=()
  for tool in kstars qdbus Xvfb dbus-run-session setsid dpkg-query "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  # Debian's qdbus is qtchooser's front; the Qt 5 program is qdbus-qt5's.
  [ -x /usr/lib/qt5/bin/qdbus ] || missing+=("/usr/lib/qt5/bin/qdbus (qdbus-qt5)")
  [ "${#missing[@]}" -eq 0 ] ||
    fail "missing ${missing[*]}; install the packages of tools/packages/$list.txt with --no-install-recommends (./dev test does)"
  [ -x "$KAVREL_PROGRAM" ] || fail "no kavrel program at $KAVREL_PROGRAM; build it (./dev test does)"
  [ -f "$KAVREL_DRIVER_LIST" ] || fail "no driver list at $KAVREL_DRIVER_LIST; configure the build (./dev test does)"
  refuse_indi_drivers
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

# start_display: a virtual display (Xvfb picks a free one itself, so tests
# never race for a number), added to $started and exported as DISPLAY.
start_display() {
  Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp 8>"$logs/display" 2>"$logs/xvfb.log" &
  started+=($!)
  wait_for 30 "Xvfb gives its display" test -s "$logs/display"
  DISPLAY=":$(head -n 1 "$logs/display")"
  export DISPLAY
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
