#!/usr/bin/env bash
# Figures of kyv_gateway in mode 0 (send-protocol 21; optimised build in
# build/, sandbox, the three framed server peers, simulated master and slave
# modules with new-form versions and four channels): idle CPU, tag report
# latency p50/p99 from the module simulator to the data server's decoding
# at a steady rate, loss at the highest rate the polling allows, CPU under
# load and peak RSS. Prints figures only.
#   bench/mode0_bench.sh [idle-seconds [rate [steady-seconds [flood-seconds]]]]
#   defaults: 20 s idle, 20 reports/s for 30 s, 30 s at the highest rate
#   KYV_BENCH_KEEP=1 keeps the board root (gateway.log) for a look afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  "$here/scripts/setup.sh"
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "${KYV_BUILD_JOBS:-$(nproc)}" --target kyv_gateway kyv_mode0_bench uci >/dev/null
  exec "$here/scripts/sandbox.sh" "$here/bench/mode0_bench.sh" --inside "$@"
fi
shift

idle=${1:-20}
rate=${2:-20}
steady=${3:-30}
flood=${4:-30}
board=$(mktemp -d /tmp/kyv-bench0-XXXXXX)
cleanup() {
  if [ -n "${KYV_BENCH_KEEP:-}" ]; then echo "board root kept: $board"; else rm -rf "$board"; fi
}
trap cleanup EXIT

outer=27110 inner=27111 data=27112
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv" "$board/dev"
for line in 1 2 3 4 5 6; do
  mkdir -p "$board/sys/class/gpio/gpio$line"
  echo 0 > "$board/sys/class/gpio/gpio$line/value"
done
# The public server is on (127.0.0.1 means off) so the tag reports are
# sent; from send-protocol 21 they travel on the data slot.
{
  printf "\nconfig system\n\toption SysNetConnectMode '0'\n\toption ApSendProtocolVersion '21'\n"
  printf "\toption SysHeartBeat '10'\n\toption SysUpgrade '4'\n\toption KyvLoraPbWorkmode '1'\n"
  printf "\toption SysServerIPOuter '127.0.0.1'\n\toption SysServerPortOuter '%s'\n" "$outer"
  printf "\toption SysServerIPInner '127.0.0.1'\n\toption SysServerPortInner '%s'\n" "$inner"
  printf "\toption KyvLoraPbSendip '127.0.0.2'\n\toption KyvLoraPbSendfrequent '1'\n"
  printf "\toption AESEncryptEnableValue '2'\n" # framed packets encrypted with the slots' keys
  printf "\toption KyvLoraPbZibSnifferSendip '127.0.0.1'\n\toption KyvLoraPbZibSnifferSendport '%s'\n" "$data"
  printf "\toption KyvLoraPbZibSnifferSendfrequent '1'\n"
} > "$board/etc/config/system"
. "$here/sim/board/lib/stage_lan.sh"
kyv_stage_lan "$board"
export KYV_BOARD_ROOT="$board" PATH="$here/build/board-bin:$PATH"

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' build/CMakeCache.txt)
echo "kyv_gateway mode 0 (send-protocol 21), ${build_type:-RelWithDebInfo} build, sandbox, three framed server peers, simulated master and slave modules"
"$here/build/bin/kyv_mode0_bench" --gateway "$here/build/bin/kyv_gateway" --board "$board" \
  --outer "$outer" --inner "$inner" --data "$data" --idle "$idle" --rate "$rate" --steady "$steady" --flood "$flood"
