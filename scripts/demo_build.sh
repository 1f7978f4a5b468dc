#!/usr/bin/env bash
# Configures and builds what a demo runs, one line per stage and the build's
# own progress (ninja's step counts), so a first run, which compiles for
# several minutes, is never silent.
#   scripts/demo_build.sh <build dir> <target>... [-- <cmake option>...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=$1
shift
targets=()
options=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then
    shift
    options=("$@")
    break
  fi
  targets+=("$1")
  shift
done

echo "demo: configuring $dir (cmake)"
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "${options[@]}" >/dev/null
echo "demo: building ${targets[*]} in $dir (the first time takes minutes; [done/total] counts the steps)"
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
echo "demo: build done"
