#!/usr/bin/env bash
# Cross build for arm64 into build/arm64 and its Debian package into
# build/arm64/packages. ./dev test builds everything (the tests run under
# qemu-user-static, tests/arm64/run_suite.sh); ./dev package only the
# program and the package; ./dev build leaves it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
mode="${1:-build}"
case "$mode" in
  test | package) ;;
  *) exit 0 ;;
esac
missing=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || missing+=(aarch64-linux-gnu-g++)
command -v help2man >/dev/null 2>&1 || missing+=("help2man (tools/packages/package.txt)")
[ -f /usr/lib/aarch64-linux-gnu/libgtest.a ] || missing+=("libgtest-dev:arm64")
[ -f /usr/lib/aarch64-linux-gnu/pkgconfig/cpp-httplib.pc ] || missing+=("libcpp-httplib-dev:arm64")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "arm64: cannot cross-build, missing: ${missing[*]} (packages in tools/packages/arm64.txt)" >&2
  exit 1
fi
if [ ! -f build/arm64/CMakeCache.txt ]; then
  cmake -S . -B build/arm64 -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_WERROR=ON >/dev/null
fi
jobs="$(nproc 2>/dev/null || echo 2)"
if [ "$mode" = test ]; then
  cmake --build build/arm64 -j "$jobs"
fi
# The package's parts; the manual page runs the program under qemu-user-static.
cmake --build build/arm64 -j "$jobs" --target kavrel kavrel_package_changelog kavrel_man_page
rm -f build/arm64/packages/*.deb
(cd build/arm64 && cpack -G DEB >/dev/null)
ls build/arm64/packages/*.deb
