#!/usr/bin/env bash
# The layer check on copies of src/ with a planted include (never the tree
# itself): each case must pass or fail as its row says, and a failure must
# name the file, the header and both layers.
# layer_check_test.sh CMAKE CHECK_SCRIPT SOURCE_DIR
set -euo pipefail
cmake="$1" script="$2" source="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() {
  echo "FAIL: $*"
  exit 1
}
# shellcheck source=../support/checks.sh
source "$here/../support/checks.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# plant CASE: changes the fresh copy in $copy as the case says.
plant() {
  case "$1" in
  untouched) ;;
  posix-on-driver) echo '#include "driver/focuser.h"' >>"$copy/platform/posix/serial/posix_serial.cpp" ;;
  testing-on-driver) echo '#include "driver/hosted_focuser.h"' >>"$copy/platform/testing/virtual_caller.h" ;;
  core-on-posix) echo '#include "platform/posix/posix_services.h"' >>"$copy/driver/link.cpp" ;;
  errors-on-core) echo '#include "settings/settings.h"' >>"$copy/errors/errors.h" ;;
  front-end-on-cli) echo '#include "cli/console.h"' >>"$copy/indi/outbox.h" ;;
  indented-include) echo '  #  include "alpaca/router.h"' >>"$copy/setup/setup_form.cpp" ;;
  allowed-through-layers) echo '#include "identity/driver_identity.h"' >>"$copy/terminal_form/terminal_screen.h" ;;
  folder-in-no-layer) mkdir "$copy/unlisted" && echo '#pragma once' >"$copy/unlisted/piece.h" ;;
  file-at-the-top) echo '#include "driver/focuser.h"' >"$copy/anywhere.cpp" ;;
  table-cycle) sed -i 's/^ground: *errors identity$/ground: errors identity | platform/' "$copy/layers.txt" ;;
  unknown-layer) sed -i 's/^simulator: *simulator *| ground$/simulator: simulator | ground sound/' "$copy/layers.txt" ;;
  *) fail "no case $1" ;;
  esac
}

# case | expected status (0 passes, 1 fails) | problems reported | what the report must say
cases=(
  'untouched|0|0|'
  'posix-on-driver|1|1|platform/posix/serial/posix_serial.cpp (layer posix) includes "driver/focuser.h" of layer core'
  'testing-on-driver|1|1|platform/testing/virtual_caller.h (layer testing) includes "driver/hosted_focuser.h" of layer core'
  'core-on-posix|1|1|driver/link.cpp (layer core) includes "platform/posix/posix_services.h" of layer posix'
  'errors-on-core|1|1|errors/errors.h (layer ground) includes "settings/settings.h" of layer settings'
  'front-end-on-cli|1|1|indi/outbox.h (layer indi) includes "cli/console.h" of layer cli'
  'indented-include|1|1|setup/setup_form.cpp (layer core) includes "alpaca/router.h" of layer alpaca'
  'allowed-through-layers|0|0|'
  'folder-in-no-layer|1|1|unlisted/piece.h: its folder unlisted is in no layer'
  'file-at-the-top|1|1|anywhere.cpp: its folder (the top) is in no layer'
  'table-cycle|1|2|layer ground stands on itself through the layers below it (a cycle)'
  'unknown-layer|1|1|layer simulator stands on sound, which is no layer'
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expected count message <<<"$row"
  copy="$work/$name/src"
  mkdir -p "$work/$name"
  cp -r "$source" "$copy"
  plant "$name"
  status=0
  "$cmake" -DSOURCE_DIR="$copy" -DLAYERS="$copy/layers.txt" -DSTAMP="$work/$name/stamp" \
    -P "$script" >"$work/$name/log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || status=1
  check "$name: status" "$status" "$expected"
  check "$name: stamp written" "$([ -f "$work/$name/stamp" ] && echo yes || echo no)" \
    "$([ "$expected" -eq 0 ] && echo yes || echo no)"
  if [ -n "$message" ]; then
    # The report wraps nothing: each problem is one line.
    check "$name: report" "$(grep -cF -- "$message" "$work/$name/log" || true)" 1
  fi
  # What was planted is all that is reported (a cycle of two layers, twice).
  check "$name: problems reported" "$(grep -c '^    ' "$work/$name/log" || true)" "$count"
done
report_checks
