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
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

fuzz_one() {
  local target=$1 name corpus seeds log
  name=$(basename "$target")
  corpus="$results/corpus-$name"
  mkdir "$corpus"
  seeds="$here/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  log="$dir/fuzz-$name.log"
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$dir/crash-$name-" "$corpus" \
    >/dev/null 2>"$log"; then
    echo "fuzz: $name ok ($(grep -c '' "$log") libFuzzer lines)" >"$results/$name"
  else
    { echo "fuzz: $name FAILED, see $log"; tail -n 40 "$log"; } >"$results/$name"
    touch "$results/$name.failed"
  fi
  rm -rf "$corpus"
}

for target in "${targets[@]}"; do
  pool_start fuzz_one "$target"
done
wait
failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  cat "$results/$name"
  [ -e "$results/$name.failed" ] && failed=1
done
exit $failed
