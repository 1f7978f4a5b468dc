#!/usr/bin/env bash
# Figures of kyv_gateway in mode 0 (send-protocol 21; optimised build in
# build/, sandbox, the three framed server peers, simulated master and slave
# modules queuing one tag report every REPORT-MS): idle CPU over the idle
# phase, then the data reports that reach the data server and their rate
# over the load phase, and the daemon's peak RSS. Prints figures only.
#   bench/mode0_bench.sh [idle-seconds [load-seconds [report-ms]]]
#   defaults: 20 s idle, 30 s load, one report per module every 100 ms
#   KYV_BENCH_KEEP=1 keeps the board root (gateway.log, peer.log).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  "$here/scripts/setup.sh"
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$(nproc)" --target kyv_gateway kyv_module_sim kyv_configurator_peer uci >/dev/null
  exec "$here/scripts/sandbox.sh" "$here/bench/mode0_bench.sh" --inside "$@"
fi
shift

idle=${1:-20}
load=${2:-30}
every=${3:-100}
board=$(mktemp -d /tmp/kyv-bench0-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KYV_BENCH_KEEP:-}" ]; then echo "board root kept: $board"; else rm -rf "$board"; fi
}
trap cleanup EXIT

outer=27110 inner=27111 data=27112
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv" "$board/dev"
for line in 1 2 3 4 5 6; do
  mkdir -p "$board/sys/class/gpio/gpio$line"
  echo 0 > "$board/sys/class/gpio/gpio$line/value"
done
{
  printf "\nconfig system\n\toption SysNetConnectMode '0'\n\toption ApSendProtocolVersion '21'\n"
  printf "\toption SysHeartBeat '10'\n\toption SysUpgrade '4'\n\toption KyvLoraPbWorkmode '1'\n"
  printf "\toption SysServerIPOuter '127.0.0.1'\n\toption SysServerPortOuter '%s'\n" "$outer"
  printf "\toption SysServerIPInner '127.0.0.1'\n\toption SysServerPortInner '%s'\n" "$inner"
  printf "\toption KyvLoraPbZibSnifferSendip '127.0.0.1'\n\toption KyvLoraPbZibSnifferSendport '%s'\n" "$data"
  printf "\toption KyvLoraPbZibSnifferSendfrequent '1'\n"
} > "$board/etc/config/system"
export KYV_BOARD_ROOT="$board" PATH="$here/build/board-bin:$PATH"

"$here/build/bin/kyv_configurator_peer" --outer "$outer" --inner "$inner" --data "$data" --run-time \
  > "$board/peer.log" 2>&1 &
pids+=($!)
sleep 0.5
"$here/build/bin/kyv_gateway" > "$board/gateway.log" 2>&1 &
gateway=$!
pids+=($gateway)

# CPU ticks (user + system) and peak RSS of the daemon.
ticks() { awk '{print $14 + $15}' "/proc/$gateway/stat"; }
hz=$(getconf CLK_TCK)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' build/CMakeCache.txt)
echo "kyv_gateway mode 0 (send-protocol 21), ${build_type:-RelWithDebInfo} build, sandbox, three framed server peers"

sleep 5 # start-up: keys on the three slots
start=$(ticks)
sleep "$idle"
end=$(ticks)
awk -v t=$((end - start)) -v hz="$hz" -v s="$idle" 'BEGIN { printf "idle CPU: %.2f %% over %d s\n", 100 * t / hz / s, s }'

before=$(grep -c 'code=0x01 dir=0' "$board/peer.log" || true)
for role in master slave; do
  link=$board/dev/ttyS1
  [ "$role" = slave ] && link=$board/dev/ttyS2
  "$here/build/bin/kyv_module_sim" --link "$link" --role "$role" --report-every "$every" > "$board/module_$role.log" 2>&1 &
  pids+=($!)
done
start=$(ticks)
sleep "$load"
end=$(ticks)
after=$(grep -c 'code=0x01 dir=0' "$board/peer.log" || true)
sent=$(cat "$board"/module_*.log | grep -c 'report sent' || true)
awk -v t=$((end - start)) -v hz="$hz" -v s="$load" 'BEGIN { printf "load CPU: %.2f %% over %d s\n", 100 * t / hz / s, s }'
echo "reports queued by the modules: $sent; data reports at the data server: $((after - before)) ($(awk -v n=$((after - before)) -v s="$load" 'BEGIN { printf "%.1f", n / s }')/s)"
echo "peak RSS: $(awk '/VmHWM/ {print $2, $3}' "/proc/$gateway/status")"
