#!/usr/bin/env bash
# Sets up the machine, builds every target optimised (Release), and builds and runs
# the whole suite in the sandbox under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, each
# fuzz target for a bounded time, and cross-builds the programs for the
# board's CPU (mipsel), whose daemon then passes the end-to-end tests under
# emulation. Each stage builds only what it runs; the suite and the fuzz
# targets share one clang build (build-asan/), so the daemon's code is
# compiled once for both. A stage that runs no test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

jobs=$(nproc)
fuzz_seconds=${KYV_FUZZ_SECONDS:-15}

# The daemon's end-to-end suites of both modes (tests that start the real
# kyv_gateway), run again with the cross-built daemon; a suite joins by being
# named here, and each name must match a test.
emulated_suites=(
  GatewayEndToEnd GatewayEndToEndWithModules GatewayConfigEndToEnd ReturnRoadEndToEnd Protocol1545EndToEnd
  Mode0EndToEnd Mode0UplinkEndToEnd Mode0CommandRoadEndToEnd Mode0DataRoadEndToEnd Mode0DownlinkEndToEnd
  Mode0LinkSupervisionEndToEnd Mode0ModulesEndToEnd '*/Mode0ClassicEndToEnd' '*/Mode0ClassicImageEndToEnd'
  Mode0UpgradeEndToEnd Mode1UpgradeEndToEnd
)
# Tests that stay native: the tag's receive window (the RX delay after its report)
# is real time, and an emulated daemon on a busy machine misses it.
emulated_native=(Mode0DownlinkEndToEnd.TagDataWaitsForTheTagsWindowOrGoesAtOnce)
emulated_tests=$(printf '%s.*:' "${emulated_suites[@]}")
emulated_tests="${emulated_tests%:}-$(IFS=:; echo "${emulated_native[*]}")"

stage_name=
stage_start=$SECONDS
stage_times=()
# stage NAME: ends the stage before (its time is kept) and starts NAME.
stage() {
  [ -n "$stage_name" ] && stage_times+=("$(printf '%-40s %4d s' "$stage_name" $((SECONDS - stage_start)))")
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}
stage_report() {
  stage ""
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
}
# A failed run shows its stage times too.
trap 'stage_report' EXIT

# retried LOG: the tests of a ctest log that failed a run and passed the
# next, so a flaky test is named even though the retry let the stage pass.
retried() {
  local names
  names=$(awk '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
      name = substr($0, RSTART, RLENGTH)
      sub(/^Test +#[0-9]+: /, "", name)
      sub(/ $/, "", name)
      if (index($0, "***") > 0) failed[name] = 1
      else if ($0 ~ / Passed +[0-9.]+ sec/) passed[name] = 1
    }
    END { for (name in passed) if (name in failed) print name }' "$1" | sort)
  if [ -z "$names" ]; then
    echo "== passed only on retry: none"
  else
    echo "== passed only on retry: $(wc -l <<<"$names")"
    sed 's/^/  /' <<<"$names"
  fi
}

stage "setup"
"$here/scripts/setup.sh"
"$here/scripts/mipsel_sysroot.sh"

# The optimised build the demo and the benchmark use, every target as a
# user's `cmake --build build` makes it (the machine's compiler, Release,
# -O3): the compiler's flow checks see things the sanitizer build does not.
# The programs come first (the board build compares their sizes); the rest,
# mostly tests, builds at idle priority beside the sanitizer stages, taking
# what time they leave, and is waited for before the board build.
stage "build (optimised programs)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target kyv_gateway kyv_watchdog kyv_serialcfg
optimised_log=build/every-target.log
# Ninja itself, so that a failed run's kill reaches it and it stops its
# compilers; no session of its own, which would give it a scheduling group
# that competes with ours as an equal.
chrt --idle 0 ninja -C build -j "$jobs" >"$optimised_log" 2>&1 &
optimised_pid=$!
trap 'kill "$optimised_pid" 2>/dev/null || true; stage_report' EXIT

# clang: its sanitizer builds of the test sources are several times quicker
# than GCC's, and the fuzz targets need it anyway.
stage "build (ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DKYV_SANITIZE=ON -DKYV_FUZZ=ON >/dev/null
cmake --build build-asan -j "$jobs" --target kyv_tests

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage "tests (sandbox)"
log=build-asan/ctest.log
set +e
# A test against real ptys and sockets that misses its time window on a busy
# machine gets one more run; a second failure fails the suite. The tests
# mostly wait (timeouts, the simulators' replies): two per core.
"$here/scripts/sandbox.sh" ctest --test-dir build-asan --output-on-failure --no-tests=error -j $((jobs * 2)) --repeat until-pass:2 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
retried "$log"
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1 || true)
[ "$status" -eq 0 ] || { echo "tests failed"; exit "$status"; }

if ls tests/*/*_threads.cpp >/dev/null 2>&1; then
  stage "thread tests (TSan)"
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DKYV_TSAN=ON >/dev/null
  cmake --build build-tsan -j "$jobs" --target kyv_tests
  tsan_log=build-tsan/ctest.log
  set +e
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    "$here/scripts/sandbox.sh" ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" --repeat until-pass:2 -L tsan 2>&1 | tee "$tsan_log"
  status=${PIPESTATUS[0]}
  set -e
  retried "$tsan_log"
  [ "$status" -eq 0 ] || { echo "thread tests failed"; exit "$status"; }
fi

stage "fuzz targets (${fuzz_seconds}s each)"
cmake --build build-asan -j "$jobs" --target kyv_fuzz
"$here/scripts/sandbox.sh" "$here/scripts/fuzz.sh" build-asan "$fuzz_seconds" "$jobs"

stage "build (optimised, the rest)"
if ! wait "$optimised_pid"; then
  tail -n 60 "$optimised_log"
  echo "optimised build failed"
  exit 1
fi

# The board's build: size-optimised, unused sections dropped (the toolchain
# file), warnings are errors as everywhere.
stage "mipsel cross build"
cmake -S . -B build-mipsel -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DKYV_TESTS=OFF >/dev/null
cmake --build build-mipsel -j "$jobs" --target kyv_gateway kyv_watchdog kyv_serialcfg
mkdir -p build-mipsel/stripped build/stripped
printf '%-16s %14s %14s\n' "stripped bytes" "native build/" "mipsel"
for program in kyv_gateway kyv_watchdog kyv_serialcfg; do
  strip -o "build/stripped/$program" "build/bin/$program"
  mipsel-linux-gnu-strip -o "build-mipsel/stripped/$program" "build-mipsel/bin/$program"
  printf '%-16s %14d %14d\n' "$program" "$(stat -c %s "build/stripped/$program")" \
    "$(stat -c %s "build-mipsel/stripped/$program")"
done

# The tests and the simulators, broker and server's side around the daemon
# stay native; each test gets a sandbox of its own, so the daemon's fixed
# ports do not keep them apart. An emulated daemon takes about half a core
# (every board command it runs is a fork of the emulator) and starts several
# times slower: one test per core, the tests' waits for it tripled.
stage "mipsel daemon end to end (qemu-user)"
KYV_TEST_GATEWAY="$here/build-mipsel/bin/kyv_gateway" KYV_TEST_RUNNER="$here/scripts/mipsel_run.sh" KYV_TEST_TIME_SCALE=3 \
  "$here/scripts/run_isolated.sh" "$jobs" build-asan/tests/test_start_app "$emulated_tests"

trap - EXIT
stage_report
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
echo "== all passed"
echo "suite: $((total - failed)) passed, $failed failed"
