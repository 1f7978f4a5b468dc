#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each.
#   scripts/fuzz.sh <fuzz build dir> [seconds per target]
set -euo pipefail
dir=${1:?fuzz build dir}
seconds=${2:-20}
here=$(cd "$(dirname "$0")/.." && pwd)

shopt -s nullglob
targets=("$dir"/fuzz/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
failed=0
for target in "${targets[@]}"; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds="$here/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  log="$dir/fuzz-$name.log"
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$dir/crash-$name-" "$corpus" >"$log" 2>&1; then
    echo "fuzz: $name ok ($(grep -c '' "$log") log lines)"
  else
    echo "fuzz: $name FAILED, see $log"
    tail -n 40 "$log"
    failed=1
  fi
  rm -rf "$corpus"
done
exit $failed
