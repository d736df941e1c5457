#!/bin/bash
# Makes the two Windows zips, keyurl-VERSION-windows-x64.zip and -x86.zip,
# with a SHA256SUMS beside them, on a Debian machine:
#
#   bash scripts/windows-zips.sh [OUT_DIR]        (OUT_DIR: dist)
#
# Installs what the cross builds need when it is missing (as root; otherwise
# it names the packages and stops): CMake, Ninja, the MinGW-w64 -posix cross
# compilers and LLVM (llvm-dlltool makes keyurl.lib). Nothing the tests need:
# the builds are configured with KEYURL_WINDOWS_TESTS=OFF, in build-zip-win64
# and build-zip-win32, made anew each run. Exits nonzero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}

# command -> the Debian package that has it
declare -A needs=(
  [cmake]=cmake [cpack]=cmake [ninja]=ninja-build
  [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix
  [i686-w64-mingw32-g++-posix]=g++-mingw-w64-i686-posix
  [x86_64-w64-mingw32-windres]=binutils-mingw-w64-x86-64
  [i686-w64-mingw32-dlltool]=binutils-mingw-w64-i686
  [llvm-dlltool]=llvm
  [sha256sum]=coreutils
)
missing=()
for tool in "${!needs[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${needs[$tool]}")
done
if [ ${#missing[@]} -gt 0 ]; then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "run as root, or: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "== Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

mkdir -p "$out"
zips=()
for arch in x86_64:x64:build-zip-win64 i686:x86:build-zip-win32; do
  IFS=: read -r mingw name dir <<< "$arch"
  echo "== $name: configure and build in $dir"
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=windows/toolchain.cmake -DKEYURL_WINDOWS_ARCH="$mingw" \
        -DKEYURL_WINDOWS_TESTS=OFF
  cmake --build "$dir" -j2
  (cd "$dir" && cpack -G ZIP -B zip > /dev/null)
  zip=$(find "$dir/zip" -maxdepth 1 -name "keyurl-*-windows-$name.zip")
  [ -n "$zip" ] || { echo "cpack made no zip in $dir/zip" >&2; exit 1; }
  cp "$zip" "$out/"
  zips+=("$(basename "$zip")")
done

(cd "$out" && sha256sum "${zips[@]}" > SHA256SUMS && sha256sum -c --quiet SHA256SUMS)
echo "== In $out:"
(cd "$out" && ls -l "${zips[@]}" SHA256SUMS && cat SHA256SUMS)
