#!/bin/bash
# What a key write costs on a real kernel, next to its bare floor: keyurl set
# and SetWebAddr in-process against the same round trips made by a small C
# program, in the test VM (the gadget key on dummy_hcd, usbhid, hidraw); and,
# where the Windows builds are there, SetWebAddr from both DLLs on Wine's HID
# stack against a bare Win32 program's same round trips; and keyurl watch's
# time from a key's node appearing to its record stored, beside keyurl set.
# Prints the figures; judges none of them. Fails only when it cannot measure.
#
#   scripts/bench.sh [BUILD_DIR]    (default: build, configured when missing)
#
# The VM takes both cores under TCG: run nothing else beside it (the lock
# file in KEYURL_VM_LOCK, when set, is held for the run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j2 --target keyurl keyurl-gadget keyurl_shared \
  keyurl_vm_bench_host keyurl_vm_floor
build=$(cd "$build" && pwd)

lock=()
if [ -n "${KEYURL_VM_LOCK:-}" ]; then lock=(flock "$KEYURL_VM_LOCK"); fi
status=0
echo "== What a write costs on Linux (keyurl, libkeyurl.so)"
"${lock[@]}" bash tests/vm/vm-run.sh "$build/vm" \
  python3 tests/vm/benchmark.py "$build" "$build/tests/vm/keyurl_vm_bench_host" \
  "$build/tests/vm/keyurl_vm_floor" || status=1
echo "== What keyurl watch takes per key plugged in, beside keyurl set"
"${lock[@]}" bash tests/vm/vm-run.sh "$build/vm" \
  python3 tests/vm/bench_watch.py "$build" || status=1

# The Windows half needs the MinGW builds' hosts (scripts/test.sh makes them,
# or KEYURL_WIN64_BUILD and KEYURL_WIN32_BUILD name them).
win64=${KEYURL_WIN64_BUILD:-build-win64}
win32=${KEYURL_WIN32_BUILD:-build-win32}
if [ -d "$win64/vm-host" ] && [ -d "$win32/vm-host" ]; then
  echo "== What a write costs on Wine's HID stack (both keyurl.dll builds)"
  "${lock[@]}" sh tests/vm/wine-vm.sh "$build/vm" "$build" "$(cd "$win64" && pwd)/vm-host" \
    "$(cd "$win32" && pwd)/vm-host" bench_windows.py || status=1
else
  echo "bench.sh: no Windows builds with their VM host ($win64/vm-host, $win32/vm-host):" \
       "the figures of Wine's HID stack are left out"
fi
exit $status
