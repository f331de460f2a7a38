#!/usr/bin/env bash
# The unit and end-to-end tests of the arm64 build (build/arm64) under
# qemu-user-static: every test program through CMake's emulator setting, and
# the programs they start (kavrel for the CLI tests, inside tmux too) through
# the kernel's binfmt_misc entry for arm64, which this registers from
# qemu-user-static's own /usr/lib/binfmt.d/qemu-aarch64.conf when it is
# missing. Tests listed in known_failures.txt run on their own and must fail.
# run_suite.sh [ctest options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KAVREL_ARM64_BUILD:-$root/build/arm64}"
fail() {
  echo "arm64 suite: FAILED: $*" >&2
  exit 1
}

command -v qemu-aarch64-static >/dev/null 2>&1 ||
  fail "missing qemu-aarch64-static (qemu-user-static, in tools/packages/arm64.txt)"
[ -f "$build/CTestTestfile.cmake" ] || fail "no arm64 build in $build (tools/build.d/arm64.sh test builds it)"

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -f "$binfmt/qemu-aarch64" ]; then
  [ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    fail "cannot mount $binfmt: the CLI tests start arm64 programs, which need binfmt_misc (run as root)"
  [ -f /usr/lib/binfmt.d/qemu-aarch64.conf ] || fail "no /usr/lib/binfmt.d/qemu-aarch64.conf (qemu-user-static)"
  cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register" ||
    fail "cannot register qemu-aarch64 with binfmt_misc: the CLI tests start arm64 programs"
fi
grep -qx enabled "$binfmt/qemu-aarch64" || fail "binfmt_misc's qemu-aarch64 entry is disabled"

known=()
reasons=()
while IFS=$'\t' read -r name reason; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  known+=("$name")
  reasons+=("$reason")
done <"$here/known_failures.txt"
# The KStars and Ekos peer tests run in the sanitizer suite only: they test
# KStars's INDI client and Ekos against kavrel indi, not the arm64 build, and
# under qemu on a loaded two-core machine Ekos gave up on devices ("Unable to
# remotely establish the following devices") that the emulated program set up
# too slowly for its own fixed wait.
peers='kstars\..*|ekos\..*'
echo "arm64 suite: the KStars and Ekos peer tests (kstars.*, ekos.*) run in the sanitizer suite, not here"
exclude="^($(IFS='|'; echo "${known[*]//./\\.}")|$peers)\$"

jobs="$(nproc 2>/dev/null || echo 2)"
status=0
ctest --test-dir "$build" -L '^(unit|e2e)$' -E "$exclude" -j "$jobs" --output-on-failure \
  --no-tests=error "$@" || status=$?

for i in "${!known[@]}"; do
  name="${known[$i]}"
  [ -n "$(ctest --test-dir "$build" -N -R "^${name//./\\.}\$" | grep -F "$name" || true)" ] ||
    { echo "arm64 suite: $name of known_failures.txt is no test of the arm64 build" >&2; status=1; continue; }
  if ctest --test-dir "$build" -R "^${name//./\\.}\$" --output-on-failure >"$build/known-failure.log" 2>&1; then
    echo "arm64 suite: $name passes under qemu now; take it out of tests/arm64/known_failures.txt" >&2
    status=1
  else
    echo "arm64 suite: $name fails under qemu-user, as known: ${reasons[$i]}"
    grep -E 'Failure|Which is|errno' "$build/known-failure.log" | head -n 4 | sed 's/^/    /'
  fi
done
[ "$status" -eq 0 ] || fail "see above"
echo "arm64 suite: passed"
