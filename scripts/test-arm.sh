#!/bin/bash
# keyurl-gadget for ARM boards: the gadget's build (KEYURL_GADGET_ONLY) for
# arm64 and armhf with Debian's cross compilers, its host-side tests run under
# qemu-user (ctest runs them through the toolchain file's emulator), and the
# build a board is given without tests, which must need no GoogleTest.
# Needs g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf, qemu-user, googletest
# (its sources, /usr/src/googletest) and systemd (systemd-analyze).
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

for arch in arm64 armhf; do
  dir=build-$arch
  echo "== keyurl-gadget for $arch, its tests under qemu-user"
  # Not Release: GCC 12's -O3 warns falsely in GoogleTest's own sources
  # (-Wrestrict, made an error by -Werror).
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
         -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch.cmake" -DKEYURL_GADGET_ONLY=ON >/dev/null ||
     ! cmake --build "$dir" -j2 --target keyurl-gadget keyurl_gadget_tests; then
    echo "keyurl-gadget for $arch did not build" >&2
    status=1
    continue
  fi
  (cd "$dir" && ctest --output-on-failure -j2) || status=1
done

# What the guide builds for a board: no tests, so no GoogleTest; and the
# whole tree configured the same way. GoogleTest is kept out of reach:
# anything that still looks for it fails the configure.
echo "== Builds without tests need no GoogleTest"
nogtest=(--no-warn-unused-cli -DKEYURL_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DKEYURL_GTEST_SOURCE=/nonexistent)
if cmake -S . -B build-arm64-nogtest -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "${nogtest[@]}" \
     -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-arm64.cmake" -DKEYURL_GADGET_ONLY=ON >/dev/null &&
   cmake --build build-arm64-nogtest -j2 --target keyurl-gadget &&
   [ ! -e build-arm64-nogtest/googletest ]; then
  echo "arm64 board build without tests: keyurl-gadget built, no GoogleTest"
else
  echo "the arm64 board build without tests failed" >&2
  status=1
fi
# The native tree configured the same way; its build without tests is
# the Debian package's (keyurl_debian_package, in the native tests).
if cmake -S . -B build-nogtest -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "${nogtest[@]}" \
     >/dev/null && [ ! -e build-nogtest/googletest ]; then
  echo "native build without tests: configured, no GoogleTest"
else
  echo "the native build without tests failed to configure" >&2
  status=1
fi
exit $status
