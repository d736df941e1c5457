#!/bin/bash
# Builds keyurl.dll for x64 and x86 with the MinGW-w64 cross compilers and
# tests them: both DLLs by static checks, and under Wine (CTest, with the
# programs run through tests/wine/wine-run.sh and wine32-run.sh), the x86
# one only where this machine's kernel runs 32-bit x86 code (its tests say
# so and are skipped elsewhere). Needs what scripts/setup.sh installs
# (mingw-w64 -posix compilers, wine64, wine32, xvfb, xauth, locales with
# zh_CN.UTF-8, python3, LLVM's dlltool and lld-link). Exits nonzero when
# anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."

missing=0
for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix \
            x86_64-w64-mingw32-windres i686-w64-mingw32-dlltool xvfb-run python3 cmake \
            llvm-dlltool lld-link cpack; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; missing=1; }
done
[ -x /usr/lib/wine/wine64 ] || { echo "missing: /usr/lib/wine/wine64 (package wine64)" >&2; missing=1; }
[ -d /usr/src/googletest ] || { echo "missing: /usr/src/googletest (package googletest)" >&2; missing=1; }
locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' ||
  { echo "missing: the zh_CN.UTF-8 locale (locale-gen)" >&2; missing=1; }
[ $missing -eq 0 ] || { echo "run scripts/setup.sh first" >&2; exit 1; }

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
status=0

# The builds are CMakePresets.json's win64 and win32.
build() {
  local dir=$1 arch=$2 preset=$3
  echo "== Configure and build $dir ($arch)"
  cmake --preset "$preset" && cmake --build --preset "$preset"
}

if build build-win64 x86_64 win64; then
  echo "== x64: tests under Wine, and static checks of keyurl.dll"
  # One at a time: the tests share the prefix's "ex_sim" and HID devices.
  (cd build-win64 && ctest --output-on-failure -j1) || status=1
else
  echo "x64 build failed" >&2
  status=1
fi

if build build-win32 i686 win32; then
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "== x86: tests under Wine's 32-bit loader, and static checks of keyurl.dll"
  else
    echo "== x86: this machine's kernel runs no 32-bit x86 code: the Wine tests are skipped" \
         "(the VM tier runs the x86 DLL); static checks of keyurl.dll"
  fi
  (cd build-win32 && ctest --output-on-failure -j1) || status=1
else
  echo "x86 build failed" >&2
  status=1
fi

# The Windows build as the docs give it, configured: no build type (the
# toolchain makes it Release) and no GoogleTest looked for with the tests
# off. Building it and packing its zip is what scripts/windows-zips.sh does
# below (which names the build type).
echo "== The documented build: no build type, -DKEYURL_WINDOWS_TESTS=OFF, no GoogleTest"
rm -rf build-win64-plain
if cmake -S . -B build-win64-plain "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=windows/toolchain.cmake \
     -DKEYURL_WINDOWS_TESTS=OFF -DKEYURL_GTEST_SOURCE=/nonexistent > /dev/null &&
   grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build-win64-plain/CMakeCache.txt &&
   ! grep -q googletest build-win64-plain/CMakeCache.txt; then
  echo "the documented Windows build is Release and needs no GoogleTest"
else
  echo "the documented Windows build (no build type, KEYURL_WINDOWS_TESTS=OFF) failed to configure" >&2
  status=1
fi

# The one command that makes what users get: both zips and their checksums,
# from builds that need nothing of the tests.
echo "== scripts/windows-zips.sh: both zips and SHA256SUMS, KEYURL_WINDOWS_TESTS=OFF"
zips_out=$(mktemp -d)
if bash scripts/windows-zips.sh "$zips_out" > "$zips_out.log" 2>&1 &&
   (cd "$zips_out" && sha256sum -c SHA256SUMS) &&
   version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-zip-win64/CMakeCache.txt) &&
   [ -f "$zips_out/keyurl-$version-windows-x64.zip" ] &&
   [ -f "$zips_out/keyurl-$version-windows-x86.zip" ] &&
   [ "$(wc -l < "$zips_out/SHA256SUMS")" = 2 ] &&
   grep -qx 'KEYURL_WINDOWS_TESTS:BOOL=OFF' build-zip-win64/CMakeCache.txt &&
   grep -qx 'KEYURL_WINDOWS_TESTS:BOOL=OFF' build-zip-win32/CMakeCache.txt &&
   ! grep -q googletest build-zip-win64/CMakeCache.txt build-zip-win32/CMakeCache.txt; then
  echo "scripts/windows-zips.sh made both zips with no test dependencies; SHA256SUMS verifies"
else
  tail -20 "$zips_out.log" >&2
  echo "scripts/windows-zips.sh failed (log: $zips_out.log)" >&2
  status=1
fi
rm -rf "$zips_out"; [ $status -ne 0 ] || rm -f "$zips_out.log"

exit $status
