#!/usr/bin/env bash
# Runs each test of a GoogleTest program that matches a filter in a sandbox
# of its own (network namespace, and a PID namespace whose processes all end
# with the test), so tests that hold the daemon's fixed ports run side by
# side: up to <jobs> at once, a failed test once more, a test over the time
# limit ended. The environment passes through (e.g. KYV_TEST_GATEWAY,
# KYV_TEST_RUNNER, the sanitizers' options).
#   scripts/run_isolated.sh <jobs> <test program> <gtest filter> [seconds per test]
set -euo pipefail
pool_jobs=${1:?jobs}
program=${2:?test program}
filter=${3:?gtest filter}
limit=${4:-240}
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/pool.sh"

# list FILTER: the program's tests that match, one "Suite.Test" a line.
list() {
  "$program" --gtest_list_tests --gtest_filter="$1" | awk '
    /^[^ ]/ { suite = $1; next }
    /^  [^ ]/ { print suite $1 }'
}
# Each pattern of the filter's positive part must match a test: a renamed
# suite would otherwise drop out of the run unseen.
unmatched=0
IFS=: read -ra patterns <<<"${filter%%-*}"
for pattern in "${patterns[@]}"; do
  if [ -n "$pattern" ] && [ -z "$(list "$pattern")" ]; then
    echo "isolated: no test matches $pattern"
    unmatched=1
  fi
done
[ "$unmatched" -eq 0 ] || exit 1
mapfile -t tests < <(list "$filter")

# Tests that passed only on their second run, a line each.
retried=$(mktemp)
trap 'rm -f "$retried"' EXIT

# run_one TEST REPORT
run_one() {
  local name=$1 report=$2 log try start
  log=$(mktemp)
  for try in 1 2; do
    start=$SECONDS
    if env -u KYV_SANDBOX "$here/scripts/sandbox.sh" \
      unshare --pid --fork --kill-child --mount-proc -- \
      timeout --kill-after=10 "$limit" "$program" --gtest_filter="$name" >"$log" 2>&1; then
      echo "  $name ok ($((SECONDS - start)) s$([ "$try" -eq 2 ] && echo ", second run"))" >"$report"
      if [ "$try" -eq 2 ]; then
        echo "$name" >>"$retried"
        { echo "  its first run:"; cat "$log.first"; } >>"$report"
      fi
      rm -f "$log" "$log.first"
      return 0
    fi
    # What failed (or, with no failure line, how the run ended), for a
    # test that passes on its second run.
    { grep -B2 -A12 -E 'Failure|FAILED|ERROR: |runtime error' "$log" | tail -n 60 || tail -n 30 "$log"; } >"$log.first"
  done
  { echo "  $name FAILED twice; last run:"; tail -n 60 "$log"; } >"$report"
  rm -f "$log" "$log.first"
  return 1
}

pool_each run_one "${tests[@]}"
echo "isolated: $((${#tests[@]} - pool_failed)) passed, $pool_failed failed"
if [ -s "$retried" ]; then
  echo "isolated: passed only on retry: $(wc -l <"$retried")"
  sort "$retried" | sed 's/^/  /'
else
  echo "isolated: passed only on retry: none"
fi
[ "$pool_failed" -eq 0 ]
