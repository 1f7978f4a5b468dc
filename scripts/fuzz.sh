#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, up to
# <jobs> targets side by side (default: one per core). A target's own output
# (the daemon's log lines) goes to /dev/null; libFuzzer's lines and any
# report go to <build>/fuzz-<target>.log.
#   scripts/fuzz.sh <fuzz build dir> [seconds per target] [jobs]
set -euo pipefail
dir=${1:?fuzz build dir}
seconds=${2:-20}
pool_jobs=${3:-$(nproc)}
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/pool.sh"

shopt -s nullglob
targets=()
for target in "$dir"/fuzz/*; do
  [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")
done
# A fuzz stage that ran nothing has shown nothing.
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $dir/fuzz"
  exit 1
fi

# fuzz_one TARGET REPORT
fuzz_one() {
  local target=$1 report=$2 name corpus seeds log status=0
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$here/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  log="$dir/fuzz-$name.log"
  # One input running a minute is a hang; libFuzzer's default (20 minutes)
  # would hold the whole stage.
  if LSAN_OPTIONS="suppressions=$here/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    "$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -artifact_prefix="$dir/crash-$name-" "$corpus" \
    >/dev/null 2>"$log"; then
    echo "fuzz: $name ok ($(grep -c '' "$log") libFuzzer lines)" >"$report"
  else
    { echo "fuzz: $name FAILED, see $log"; tail -n 40 "$log"; } >"$report"
    status=1
  fi
  rm -rf "$corpus"
  return $status
}

pool_each fuzz_one "${targets[@]}"
[ "$pool_failed" -eq 0 ]
