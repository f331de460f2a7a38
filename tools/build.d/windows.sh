#!/usr/bin/env bash
# Cross build of Kavrel.dll and its Wine test programs into build/windows.
# ./dev build: built when the mingw-w64 cross compiler is installed, else a note.
# ./dev test: the cross compiler is required (./dev test installs it from
# tools/packages/windows.txt); without it this fails and says what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
mode="${1:-build}"

compiler=x86_64-w64-mingw32-g++-posix
missing=()
for tool in "$compiler" x86_64-w64-mingw32-widl x86_64-w64-mingw32-windres; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -f /usr/include/wine/wine/windows/oaidl.idl ] || missing+=("oaidl.idl (libwine-dev)")
[ -d /usr/src/googletest ] || missing+=("/usr/src/googletest (googletest)")
if [ "${#missing[@]}" -gt 0 ]; then
  message="windows: cannot cross-build Kavrel.dll, missing: ${missing[*]} (packages in tools/packages/windows.txt)"
  if [ "$mode" = test ]; then
    echo "$message" >&2
    exit 1
  fi
  echo "$message; skipping the Windows build" >&2
  exit 0
fi

if [ ! -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_WERROR=ON >/dev/null
fi
cmake --build build/windows -j "$(nproc 2>/dev/null || echo 2)"
