#!/usr/bin/env bash
# ./dev package's last step: copies every artefact of the builds into
# build/dist/ and lists them with their sizes. Fails naming any that is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
version="$(sed -n 's/^project(Kavrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
dist=build/dist
rm -rf "$dist"
mkdir -p "$dist/windows-x64" "$dist/windows-x86"
# source and destination of each artefact
artefacts=(
  "build/windows-installer/x64/Kavrel.dll" "$dist/windows-x64/Kavrel.dll"
  "build/windows-installer/x86/Kavrel.dll" "$dist/windows-x86/Kavrel.dll"
  "build/windows-installer/KavrelSetup-$version.exe" "$dist/KavrelSetup-$version.exe"
  "build/release/packages/kavrel_${version}_amd64.deb" "$dist/kavrel_${version}_amd64.deb"
  "build/arm64/packages/kavrel_${version}_arm64.deb" "$dist/kavrel_${version}_arm64.deb"
)
missing=()
for ((i = 0; i < ${#artefacts[@]}; i += 2)); do
  if [ -f "${artefacts[$i]}" ]; then
    cp "${artefacts[$i]}" "${artefacts[$((i + 1))]}"
  else
    missing+=("${artefacts[$i]}")
  fi
done
echo "build/dist/:"
(cd "$dist" && find . -type f -printf '%P\t%s\n' | sort |
  awk -F'\t' '{ printf "  %-28s %10d bytes (%.1f MiB)\n", $1, $2, $2 / 1048576 }')
if [ "${#missing[@]}" -gt 0 ]; then
  echo "dev package: missing ${missing[*]}" >&2
  exit 1
fi
