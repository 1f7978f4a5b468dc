#!/usr/bin/env bash
# The mode-0 demo: simulated master and slave radio modules emitting tag
# reports, kyv_gateway in mode 0 (send-protocol 21) on a temporary stand-in
# board, and the outer, inner and data servers (kyv_configurator_peer)
# printing every frame they decode: key requests, heartbeats on each slot,
# the data reports and, asked once at start, the gateway's status report.
# All inside the sandbox; Ctrl-C, or the end of KYV_DEMO_SECONDS, stops it.
#   scripts/demo.sh mode0
#   KYV_DEMO_SECONDS=20 scripts/demo.sh mode0
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  echo "demo: checking the packages (scripts/setup.sh)"
  "$here/scripts/setup.sh"
  # Only the programs the demo runs.
  "$here/scripts/demo_build.sh" build kyv_gateway kyv_module_sim kyv_configurator_peer uci
  exec "$here/scripts/sandbox.sh" "$here/scripts/demo_mode0.sh" --inside
fi

# --- inside the sandbox
# The daemon: the native build, or another one with a runner in front
# (scripts/mipsel_demo.sh: the mipsel build under qemu-user).
gateway=("${KYV_DEMO_GATEWAY:-$here/build/bin/kyv_gateway}")
[ -n "${KYV_DEMO_RUNNER:-}" ] && gateway=("$KYV_DEMO_RUNNER" "${gateway[@]}")
demo_name=demo0
source "$here/scripts/demo_board.sh"

outer=27100 inner=27101 data=27102
{
  printf "\nconfig system\n\toption hostname 'OpenWrt'\n\toption SysNetConnectMode '0'\n"
  printf "\toption ApSendProtocolVersion '21'\n\toption SysHeartBeat '5'\n\toption SysUpgrade '4'\n"
  printf "\toption SysServerIPOuter '127.0.0.1'\n\toption SysServerPortOuter '%s'\n" "$outer"
  printf "\toption SysServerIPInner '127.0.0.1'\n\toption SysServerPortInner '%s'\n" "$inner"
  printf "\toption KyvLoraPbZibSnifferSendip '127.0.0.1'\n\toption KyvLoraPbZibSnifferSendport '%s'\n" "$data"
  printf "\toption KyvLoraPbWorkmode '1'\n\toption KyvLoraPbZibSnifferSendfrequent '1'\n"
  # The public server on (127.0.0.1 is off), so tag reports are sent: from
  # 21 on the data slot.
  printf "\toption KyvLoraPbSendip '127.0.0.2'\n\toption KyvLoraPbSendfrequent '1'\n"
  printf "\toption AESEncryptEnableValue '2'\n" # framed packets encrypted with the slots' keys
} > "$board/etc/config/system"
export KYV_BOARD_ROOT="$board"
export PATH="$here/build/board-bin:$PATH"

start_module() {
  local role=$1 link=$2 every=$3 tag=$4
  "$here/build/bin/kyv_module_sim" --link "$link" --role "$role" --protocol 15.43 --report-every "$every" --tag "$tag" \
    > >(tee "$board/module_$role.log" | grep --line-buffered "report sent") &
  pids+=($!)
}
start_module master "$board/dev/ttyS1" 1000 A1B2C301
start_module slave "$board/dev/ttyS2" 1500 B1B2C301

"$here/build/bin/kyv_configurator_peer" --outer "$outer" --inner "$inner" --data "$data" --run-time \
  --request 1:51 > >(sed -u 's/^/server: /') &
pids+=($!)
sleep 0.5

echo "demo: board root $board, servers outer $outer, inner $inner, data $data (127.0.0.1)"
"${gateway[@]}" >"$board/gateway.log" 2>&1 &
pids+=($!)
echo "demo: ${gateway[*]} running in mode 0 (log: $board/gateway.log); Ctrl-C stops the demo"

if [ -n "${KYV_DEMO_SECONDS:-}" ]; then
  sleep "$KYV_DEMO_SECONDS"
else
  wait
fi
