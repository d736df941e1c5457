#!/bin/bash
# Builds and runs every test: the Windows DLLs first (x64 and, where this
# machine runs 32-bit x86 code, x86 under Wine; the static checks of both),
# then keyurl-gadget for ARM boards under qemu-user, then the library on
# the simulated machine and the Linux port (plain and
# with AddressSanitizer + UndefinedBehaviorSanitizer), and the fuzz targets
# for a bounded time each (clang's libFuzzer). The plain native build's VM
# tier also runs both DLLs on Wine's own HID stack against the gadget key,
# so it is given the Windows builds.
#
# A skipped test fails the command like a failed one: CTest counts a skip as
# a pass, so its list of tests that did not run is read here. The one skip
# allowed is named and printed with its reason: the x86 Wine tests where this
# machine's kernel runs no 32-bit x86 code (the VM tier runs that DLL).
# The benchmark is no test: scripts/bench.sh runs it.
#
# At its end the command prints one table: each stage with its time and
# outcome, the VM tier's tests (the slowest) with theirs, and the tests that
# were skipped and why.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
started_all=$SECONDS

# With ccache (scripts/setup.sh --tests installs it) the builds reuse what
# another build of the run compiled alike: the zips' builds take the Windows
# test builds' objects. CMake takes the launcher from the environment when a
# build tree is configured anew.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# The summary's rows: "stage<TAB>seconds<TAB>outcome", and the skips allowed,
# "test<TAB>reason".
summary=$logs/summary
skips=$logs/skips
: >"$summary"
: >"$skips"

# stage NAME COMMAND...: runs COMMAND and adds its row; a stage fails when
# COMMAND returns nonzero or sets status to 1.
stage() {
  local name=$1 before=$status t0=$SECONDS rc=0
  shift
  status=0
  "$@" || rc=$?
  local outcome=ok
  if [ $rc -ne 0 ] || [ $status -ne 0 ]; then outcome=FAILED; before=1; fi
  printf '%s\t%s\t%s\n' "$name" $((SECONDS - t0)) "$outcome" >>"$summary"
  status=$before
  [ "$outcome" = ok ]
}

# CTest's time for each test of the VM tier in the log $2, as rows under the
# stage $1.
vm_rows() {
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: (vm_[a-z_]+) \.+ *(\*{0,3}[A-Za-z ]+[a-z]) +([0-9.]+) sec$/\1\t\3\t\2/p' "$2" |
    while IFS=$'\t' read -r name seconds outcome; do
      printf '  %s: %s\t%.0f\t%s\n' "$1" "$name" "$seconds" "$outcome"
    done >>"$summary"
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

print_summary() {
  echo
  echo "== Summary: where the time went"
  printf '%-62s %9s  %s\n' stage time outcome
  while IFS=$'\t' read -r name seconds outcome; do
    printf '%-62s %9s  %s\n' "$name" "$(minutes "$seconds")" "$outcome"
  done <"$summary"
  printf '%-62s %9s  %s\n' total "$(minutes $((SECONDS - started_all)))" \
    "$([ $status -eq 0 ] && echo ok || echo FAILED)"
  if [ -s "$skips" ]; then
    echo "skipped (allowed):"
    while IFS=$'\t' read -r name reason; do
      echo "  $name: $reason"
    done <"$skips"
  else
    echo "skipped: none"
  fi
}

# The tests CTest did not run (skipped or disabled), from its output in $1.
not_run() {
  grep -E '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled|Not Run)\)$' "$1" |
    sed -E 's/^[[:space:]]+[0-9]+ - //' || true
}

# Fails the command for every test in $2 (a log) that did not run; $1 says
# which run it was.
refuse_skips() {
  local skipped
  skipped=$(not_run "$2")
  if [ -n "$skipped" ]; then
    echo "FAILED: $1: tests that did not run count as failures:" >&2
    sed 's/^/  /' <<<"$skipped" >&2
    status=1
  fi
}

# The builds are CMakePresets.json's, so that a developer makes the same ones
# by name (cmake --preset dev).
native_build() {
  local dir=$1 preset=$2
  cmake --preset "$preset" && cmake --build --preset "$preset"
}

native_tests() {
  local dir=$1
  local log="$logs/$(basename "$dir").log"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j2 ${ctest_exclude:+-LE "$ctest_exclude"}) 2>&1 | tee "$log" || status=1
  refuse_skips "$dir" "$log"
  # The fault sweeps' own count of the failure points they covered, as the
  # run above printed it (CTest keeps every test's output, passing or not).
  grep -h -e '^sweep: .* covered' -e '^linux sweep:' "$dir/Testing/Temporary/LastTest.log" || status=1
}

run_native() {
  local dir=$1; shift
  if ! stage "$dir: configure and build" native_build "$dir" "$@"; then
    echo "FAILED: $dir did not build; its tests did not run" >&2
    return 0
  fi
  stage "$dir: tests (ctest -j2)" native_tests "$dir" || true
  vm_rows "$dir" "$logs/$(basename "$dir").log"
}

windows() {
  echo "== Windows DLLs (under Wine where this machine can run them, static checks)"
  windows_log="$logs/windows.log"
  bash scripts/test-windows.sh 2>&1 | tee "$windows_log" || status=1
  # The x64 run may skip nothing; the x86 run only where the 32-bit loader
  # cannot start, which is said here with the tests' names.
  sed -n '1,/^== Configure and build build-win32/p' "$windows_log" > "$logs/win64.log"
  sed -n '/^== Configure and build build-win32/,$p' "$windows_log" > "$logs/win32.log"
  refuse_skips build-win64 "$logs/win64.log"
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    refuse_skips build-win32 "$logs/win32.log"
  else
    skipped=$(not_run "$logs/win32.log")
    if [ -n "$skipped" ]; then
      echo "SKIPPED (allowed): the x86 Wine tests, because this machine's kernel runs no 32-bit" \
           "x86 code (/usr/lib/wine/wine does not start); vm_wine runs the x86 DLL in the VM:"
      sed 's/^/  /' <<<"$skipped"
      sed -E 's/ \((Skipped|Disabled|Not Run)\)$//' <<<"$skipped" | while read -r name; do
        printf 'build-win32 %s\t%s\n' "$name" \
          "this machine's kernel runs no 32-bit x86 code (vm_wine runs the x86 DLL in the VM)"
      done >>"$skips"
    fi
  fi
}
stage "Windows DLLs: x64 and x86 builds, Wine tests, static checks" windows || true

arm() {
  echo "== keyurl-gadget for ARM boards (arm64, armhf), its tests under qemu-user"
  bash scripts/test-arm.sh 2>&1 | tee "$logs/arm.log" || status=1
  refuse_skips "ARM builds" "$logs/arm.log"
}
stage "keyurl-gadget for arm64 and armhf, tests under qemu-user" arm || true

echo "== Native build and tests, with the VM tier (the Linux port and both DLLs on a real kernel)"
run_native build dev  # with the Windows builds above, for the VM tier's Wine cases
echo "== Native build and tests with AddressSanitizer and UndefinedBehaviorSanitizer"
# The DLLs under Wine are the MinGW builds' whatever this build is, and the
# plain build's VM tier has run them: here they are left out (label wine).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest_exclude=wine \
  run_native build-sanitize sanitize

# Each fuzz target runs for KEYURL_FUZZ_SECONDS (30 unless set), starting
# from its seed corpus in fuzz/corpus and what earlier runs on this machine
# added in build-fuzz/corpus. An input that crashes a target is kept in
# build-fuzz/crashes; it belongs in fuzz/regressions/NAME/, which the native
# tests replay. A target uses one core, so two run at once.
fuzz_target() {
  local name=$1 seconds=$2 log="build-fuzz/fuzz_$1.log" executions
  mkdir -p "build-fuzz/corpus/$name"
  if build-fuzz/fuzz/fuzz_$name -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/crashes/$name-" \
       "build-fuzz/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${executions:-?} executions in ${seconds} s, no failure"
  else
    echo "fuzz_$name: FAILED; the input is in build-fuzz/crashes/, the report in $log:"
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" | head -5 || true
    return 1
  fi
}

run_fuzz() {
  local seconds=${KEYURL_FUZZ_SECONDS:-30}
  echo "== Fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), ${seconds} s each, two at once"
  if ! cmake --preset fuzz >/dev/null || ! cmake --build --preset fuzz; then
    echo "fuzz targets did not build" >&2
    status=1
    return
  fi
  mkdir -p build-fuzz/crashes
  local name names=() results=$logs/fuzz
  mkdir -p "$results"
  # fuzz/targets.txt lists the targets, as for the build.
  mapfile -t names < <(grep -E '^[a-z_]+$' fuzz/targets.txt)
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
    # Its outcome is written whichever it is: under set -e a bare call that
    # fails would end the subshell before the outcome.
    (if fuzz_target "$name" "$seconds" >"$results/$name" 2>&1; then echo 0; else echo 1; fi \
       >"$results/$name.rc") &
  done
  wait
  for name in "${names[@]}"; do
    if [ "$(cat "$results/$name.rc" 2>/dev/null)" = 0 ]; then
      cat "$results/$name"
    else
      cat "$results/$name" >&2
      status=1
    fi
  done
}
stage "fuzz targets: build, ${KEYURL_FUZZ_SECONDS:-30} s each" run_fuzz || true
print_summary
exit $status
