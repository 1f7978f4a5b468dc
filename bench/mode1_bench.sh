#!/usr/bin/env bash
# Figures of kyv_gateway in mode 1 (optimised build in build/, sandbox, local
# broker, simulated master and slave modules, the server's side answering):
# idle CPU, report-to-subscriber latency p50/p99 at a steady rate, loss at
# the highest rate the 10 ms polling allows, peak RSS. Prints figures only.
#   bench/mode1_bench.sh [idle-seconds [rate [steady-seconds [flood-seconds]]]]
#   defaults: 20 s idle, 20 reports/s for 30 s, 60 s at the highest rate
#   KYV_BENCH_KEEP=1 keeps the board root (gateway.log) for a look afterwards.
# Targets: idle CPU <= 2 %, p99 <= 150 ms, no loss, peak RSS <= 8 MB.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  "$here/scripts/setup.sh"
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target kyv_gateway kyv_mode1_bench uci >/dev/null
  exec "$here/scripts/sandbox.sh" "$here/bench/mode1_bench.sh" --inside "$@"
fi
shift

idle=${1:-20}
rate=${2:-20}
steady=${3:-30}
flood=${4:-60}
board=$(mktemp -d /tmp/kyv-bench-XXXXXX)
broker=""
cleanup() {
  if [ -n "$broker" ]; then kill "$broker" 2>/dev/null; wait "$broker" 2>/dev/null || true; fi
  if [ -n "${KYV_BENCH_KEEP:-}" ]; then echo "board root kept: $board"; else rm -rf "$board"; fi
}
trap cleanup EXIT
port=18831
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv" "$board/dev"
printf "\nconfig system\n\toption SysNetConnectMode '1'\n\toption SysMqttBrokerIP '127.0.0.1'\n\toption SysMqttBrokerPort '%s'\n\toption SysHeartBeat '10'\n\toption SysUpgrade '4'\n" \
  "$port" > "$board/etc/config/system"
printf "listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n" "$port" "$(id -un)" > "$board/mosquitto.conf"
. "$here/sim/board/lib/stage_lan.sh"
kyv_stage_lan "$board"
export KYV_BOARD_ROOT="$board" PATH="$here/build/board-bin:$PATH"
mosquitto -c "$board/mosquitto.conf" >/dev/null 2>&1 &
broker=$!
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' build/CMakeCache.txt)
echo "kyv_gateway mode 1, ${build_type:-RelWithDebInfo} build, sandbox, local mosquitto, simulated master and slave modules"
"$here/build/bin/kyv_mode1_bench" --gateway "$here/build/bin/kyv_gateway" --board "$board" --port "$port" \
  --idle "$idle" --rate "$rate" --steady "$steady" --flood "$flood"
