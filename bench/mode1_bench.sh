#!/usr/bin/env bash
# Figures of kyv_gateway in mode 1 (release build, sandbox, local broker):
# idle CPU over 20 s, report latency p50/p99, loss at the highest polling
# rate, peak RSS. Prints figures only.
#   bench/mode1_bench.sh [idle-seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target kyv_gateway kyv_server_peer uci >/dev/null
  exec "$here/scripts/sandbox.sh" "$here/bench/mode1_bench.sh" --inside "${1:-20}"
fi

idle=${2:-20}
board=$(mktemp -d /tmp/kyv-bench-XXXXXX)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$board"; }
trap cleanup EXIT
port=18831
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv"
printf "\nconfig system\n\toption SysNetConnectMode '1'\n\toption SysMqttBrokerIP '127.0.0.1'\n\toption SysMqttBrokerPort '%s'\n\toption SysUpgrade '4'\n" "$port" > "$board/etc/config/system"
printf "listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n" "$port" "$(id -un)" > "$board/mosquitto.conf"
export KYV_BOARD_ROOT="$board" PATH="$here/build/board-bin:$PATH"
mosquitto -c "$board/mosquitto.conf" >/dev/null 2>&1 & pids+=($!)
sleep 0.5
"$here/build/bin/kyv_gateway" >"$board/gateway.log" 2>&1 & gw=$!; pids+=($gw)
sleep 3

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$gw/stat"; }
before=$(cpu); sleep "$idle"; after=$(cpu)
idle_cpu=$(awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$idle" 'BEGIN { printf "%.2f", (b - a) / t / s * 100 }')
rss=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$gw/status")

echo "kyv_gateway mode 1, release build, sandbox, local mosquitto"
echo "idle CPU (${idle} s, no reports): ${idle_cpu} % of one core"
echo "peak RSS: ${rss}"
echo "report latency p50/p99: n/a (the radio engine's report polling is not built in yet)"
echo "loss at the highest polling rate: n/a (same)"
