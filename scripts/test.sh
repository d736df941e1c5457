#!/bin/bash
# Builds and runs every test: the library on the simulated machine and the
# Linux port (plain and with AddressSanitizer + UndefinedBehaviorSanitizer),
# then the Windows DLLs (x64 run under Wine, x86 checked statically).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

run_native() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j2
  (cd "$dir" && ctest --output-on-failure -j2) || status=1
}

echo "== Native build and tests"
run_native build -DCMAKE_BUILD_TYPE=Debug
echo "== Native build and tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_native build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKEYURL_SANITIZE=ON

echo "== Windows DLLs (x64 under Wine, x86 static checks)"
bash scripts/test-windows.sh || status=1
exit $status
