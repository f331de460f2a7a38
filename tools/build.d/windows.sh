#!/usr/bin/env bash
# Cross build of Kavrel.dll and its Wine test programs, 64-bit into
# build/windows and 32-bit into build/windows32.
# ./dev build: built when the mingw-w64 cross compilers are installed, else a note.
# ./dev test and ./dev package: both cross compilers are required (./dev test installs them from
# tools/packages/windows.txt); without them this fails and says what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
mode="${1:-build}"
required=no
case "$mode" in test | package) required=yes ;; esac

# cross_build TRIPLET TOOLCHAIN FOLDER TLB_DIR
cross_build() {
  local triplet="$1" toolchain="$2" folder="$3" tlb_dir="$4" tool missing=()
  for tool in "$triplet-g++-posix" "$triplet-widl" "$triplet-windres"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ -f /usr/include/wine/wine/windows/oaidl.idl ] || missing+=("oaidl.idl (libwine-dev)")
  [ -f "$tlb_dir/stdole2.tlb" ] || missing+=("$tlb_dir/stdole2.tlb")
  [ -d /usr/src/googletest ] || missing+=("/usr/src/googletest (googletest)")
  if [ "${#missing[@]}" -gt 0 ]; then
    local message="windows: cannot cross-build $folder/Kavrel.dll, missing: ${missing[*]} (packages in tools/packages/windows.txt)"
    if [ "$required" = yes ]; then
      echo "$message" >&2
      exit 1
    fi
    echo "$message; skipping that build" >&2
    return 0
  fi
  if [ ! -f "$folder/CMakeCache.txt" ]; then
    cmake -S . -B "$folder" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_WERROR=ON >/dev/null
  fi
  cmake --build "$folder" -j "$(nproc 2>/dev/null || echo 2)"
}

cross_build x86_64-w64-mingw32 mingw-w64-x86_64.cmake build/windows \
  /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
cross_build i686-w64-mingw32 mingw-w64-i686.cmake build/windows32 \
  /usr/lib/i386-linux-gnu/wine/i386-windows

# The installer of both DLLs, with the project's version, into
# build/windows-installer.
installer_build() {
  local version output
  for built in build/windows/src/platform/com/Kavrel.dll build/windows32/src/platform/com/Kavrel.dll; do
    [ -f "$built" ] || { echo "windows: no $built, so no installer" >&2; [ "$required" = yes ] && exit 1; return 0; }
  done
  local tool missing=()
  for tool in makensis:nsis rsvg-convert:librsvg2-bin icotool:icoutils; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool%%:*} (${tool##*:})")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$required" = yes ]; then
      echo "windows: cannot build the installer, missing ${missing[*]} (in tools/packages/windows.txt)" >&2
      exit 1
    fi
    echo "windows: no ${missing[*]}; skipping the installer" >&2
    return 0
  fi
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
  [ -n "$version" ] || { echo "windows: no project version in build/windows/CMakeCache.txt" >&2; exit 1; }
  output="build/windows-installer/KavrelSetup-$version.exe"
  if [ "$output" -nt build/windows/src/platform/com/Kavrel.dll ] &&
    [ "$output" -nt build/windows32/src/platform/com/Kavrel.dll ] &&
    [ "$output" -nt packaging/windows/kavrel.nsi ] && [ "$output" -nt packaging/windows/kavrel.svg ] &&
    [ "$output" -nt "${BASH_SOURCE[0]}" ] &&
    [ -f build/windows-installer/x64/Kavrel.dll ] && [ -f build/windows-installer/x86/Kavrel.dll ]; then
    return 0
  fi
  # The DLLs users get are without their debugging information.
  mkdir -p build/windows-installer/x64 build/windows-installer/x86
  x86_64-w64-mingw32-strip --strip-debug -o build/windows-installer/x64/Kavrel.dll \
    build/windows/src/platform/com/Kavrel.dll
  i686-w64-mingw32-strip --strip-debug -o build/windows-installer/x86/Kavrel.dll \
    build/windows32/src/platform/com/Kavrel.dll
  # The icon of the installer, the uninstaller and Windows' list of
  # programs, in the sizes Windows shows (256 as PNG, as Windows expects).
  local icon_parts=() size
  mkdir -p build/windows-installer/icon
  for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" packaging/windows/kavrel.svg \
      -o "build/windows-installer/icon/kavrel-$size.png"
    [ "$size" = 256 ] && icon_parts+=(-r)
    icon_parts+=("build/windows-installer/icon/kavrel-$size.png")
  done
  icotool -c -o build/windows-installer/kavrel.ico "${icon_parts[@]}"
  makensis -V2 -WX -DVERSION="$version" \
    -DICON="$root/build/windows-installer/kavrel.ico" \
    -DDLL32="$root/build/windows-installer/x86/Kavrel.dll" \
    -DDLL64="$root/build/windows-installer/x64/Kavrel.dll" \
    -DOUTFILE="$root/$output" packaging/windows/kavrel.nsi
  echo "windows: $output"
}
installer_build
