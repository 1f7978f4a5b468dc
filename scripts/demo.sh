#!/usr/bin/env bash
# Builds the gateway and runs it against a temporary stand-in board inside the
# sandbox. Later stages add the local broker and the simulated radio modules.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

"$here/scripts/setup.sh"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

board=$(mktemp -d /tmp/kyv-demo-board-XXXXXX)
trap 'rm -rf "$board"' EXIT
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv"
printf '\nconfig system\n\toption hostname '\''OpenWrt'\''\n' > "$board/etc/config/system"
for line in 1 2 3 4 5 6; do
  mkdir -p "$board/sys/class/gpio/gpio$line"
  echo 0 > "$board/sys/class/gpio/gpio$line/value"
done
export KYV_BOARD_ROOT="$board"
export PATH="$here/build/board-bin:$PATH"

echo "demo: board root $board"
"$here/scripts/sandbox.sh" timeout "${KYV_DEMO_SECONDS:-10}" "$here/build/bin/kyv_gateway" || [ $? -eq 124 ]
echo "demo: board calls:"
cat "$board/board_calls.log" 2>/dev/null || echo "  (none)"
