#!/usr/bin/env bash
# The KStars home the KStars and Ekos tests start from: KStars started once
# on an empty home, on a virtual display with a session bus of its own,
# and stopped when it has made its user database and catalogs. Each test
# copies it (use_peer_home in the shared peer support).
#
# Environment (set by CMake): KAVREL_KSTARS_HOME (the home to make),
# KAVREL_KSTARS_LOGS (where KStars's output goes).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
: "${KAVREL_KSTARS_HOME:=$root/build/kstars-home}"
: "${KAVREL_KSTARS_LOGS:=$KAVREL_KSTARS_HOME.logs}"
export KAVREL_KSTARS_HOME KAVREL_KSTARS_LOGS
logs="$KAVREL_KSTARS_LOGS"
fail() {
  echo "kstars home: FAILED: $*" >&2
  exit 1
}
# shellcheck source=../../support/kstars_peer.sh
source "$here/../../support/kstars_peer.sh"

if [ -z "${KAVREL_KSTARS_HOME_INSIDE:-}" ]; then
  check_peer_programs kstars
  enter_peer_session KAVREL_KSTARS_HOME_INSIDE "$0" "$@"
fi
session="$(ps -o sid= -p $$ | tr -d ' ')"
started=()
kstars_pid=""
cleanup() {
  local status=$?
  trap - EXIT
  if [ "$status" -ne 0 ]; then
    note_peer_state
    keep_failed_logs kstars.log || true
  fi
  stop_started "kstars home" || status=1
  exit "$status"
}
trap cleanup EXIT

start_display
make_peer_home "$KAVREL_KSTARS_HOME"
echo "kstars home: made at $KAVREL_KSTARS_HOME"
