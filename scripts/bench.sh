#!/bin/bash
# What a key write costs on a real kernel, next to its bare floor: keyurl set
# and SetWebAddr in-process against the same round trips made by a small C
# program, in the test VM (the gadget key on dummy_hcd, usbhid, hidraw).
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

run=(bash tests/vm/vm-run.sh "$build/vm"
     python3 tests/vm/benchmark.py "$build" "$build/tests/vm/keyurl_vm_bench_host"
     "$build/tests/vm/keyurl_vm_floor")
if [ -n "${KEYURL_VM_LOCK:-}" ]; then
  exec flock "$KEYURL_VM_LOCK" "${run[@]}"
fi
exec "${run[@]}"
