#!/usr/bin/env bash
# The Linux package: the release tree's kavrel program and CPack's Debian
# generator, into build/release/packages. Built for ./dev test (whose tests
# check it) and ./dev package; ./dev build leaves it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
case "${1:-build}" in
  test | package) ;;
  *) exit 0 ;;
esac
for tool in cpack dpkg-shlibdeps help2man; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "linux package: missing $tool (packages in tools/packages/package.txt)" >&2; exit 1; }
done
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target kavrel kavrel_package_changelog kavrel_man_page kavrel_indi_man_page
rm -f build/release/packages/*.deb
(cd build/release && cpack -G DEB >/dev/null)
ls build/release/packages/*.deb
