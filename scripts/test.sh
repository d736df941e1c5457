#!/bin/bash
# Builds and runs every test: the Windows DLLs first (x64 and, where this
# machine runs 32-bit x86 code, x86 under Wine; the static checks of both),
# then the library on the simulated machine and the Linux port (plain and
# with AddressSanitizer + UndefinedBehaviorSanitizer). The plain native
# build's VM tier also runs both DLLs on Wine's own HID stack against the
# gadget key, so it is given the Windows builds.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

run_native() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j2
  (cd "$dir" && ctest --output-on-failure -j2) || status=1
}

echo "== Windows DLLs (under Wine where this machine can run them, static checks)"
bash scripts/test-windows.sh || status=1

echo "== Native build and tests, with the VM tier (the Linux port and both DLLs on a real kernel)"
run_native build -DCMAKE_BUILD_TYPE=Debug \
  -DKEYURL_WIN64_BUILD="$PWD/build-win64" -DKEYURL_WIN32_BUILD="$PWD/build-win32"
echo "== Native build and tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_native build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKEYURL_SANITIZE=ON
exit $status
