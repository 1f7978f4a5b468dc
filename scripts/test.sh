#!/usr/bin/env bash
# Sets up the machine, builds the optimised programs, then builds and runs
# the whole suite in the sandbox under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, then
# each fuzz target for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

jobs=$(nproc)
fuzz_seconds=${KYV_FUZZ_SECONDS:-15}

"$here/scripts/setup.sh"

# The optimised build the demo and the benchmark use: the compiler's -O2
# flow checks see things the sanitizer build does not.
echo "== build (optimised programs)"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target kyv_gateway kyv_serialcfg kyv_watchdog kyv_module_sim kyv_server_peer \
  kyv_mode1_bench kyv_configurator_peer uci

echo "== build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DKYV_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== tests (sandbox)"
log=build-asan/ctest.log
set +e
# A test against real ptys and sockets that misses its time window on a busy
# machine gets one more run; a second failure fails the suite.
"$here/scripts/sandbox.sh" ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1 || true)
[ "$status" -eq 0 ] || { echo "tests failed"; exit "$status"; }

if ls tests/*/*_threads.cpp >/dev/null 2>&1; then
  echo "== thread tests (TSan)"
  cmake -S . -B build-tsan -G Ninja -DKYV_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$here/scripts/sandbox.sh" ctest --test-dir build-tsan --output-on-failure -j "$jobs" --repeat until-pass:2 -L tsan
fi

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKYV_FUZZ=ON -DKYV_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
"$here/scripts/sandbox.sh" "$here/scripts/fuzz.sh" build-fuzz "$fuzz_seconds"
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
echo "== all passed"
echo "suite: $((total - failed)) passed, $failed failed"
