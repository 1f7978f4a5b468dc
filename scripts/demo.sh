#!/usr/bin/env bash
# The mode-1 demo: a local MQTT broker, simulated master and slave radio
# modules of protocol 15.43 emitting tag reports, kyv_gateway in mode 1 on a
# temporary stand-in board, and the server's side printing every packet the
# gateway publishes (data reports decoded), all inside the sandbox. Ctrl-C,
# or the end of KYV_DEMO_SECONDS, stops everything it started.
#   scripts/demo.sh                       run until Ctrl-C
#   KYV_DEMO_SECONDS=20 scripts/demo.sh   stop by itself after 20 s
#   scripts/demo.sh mode0                 the same for mode 0 (scripts/demo_mode0.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
[ "${1:-}" = mode0 ] && exec "$here/scripts/demo_mode0.sh"

if [ "${1:-}" != "--inside" ]; then
  echo "demo: checking the packages (scripts/setup.sh)"
  "$here/scripts/setup.sh"
  # Only the programs the demo runs.
  "$here/scripts/demo_build.sh" build kyv_gateway kyv_module_sim kyv_server_peer uci
  exec "$here/scripts/sandbox.sh" "$here/scripts/demo.sh" --inside
fi

# --- inside the sandbox
# The daemon: the native build, or another one with a runner in front
# (scripts/mipsel_demo.sh: the mipsel build under qemu-user).
gateway=("${KYV_DEMO_GATEWAY:-$here/build/bin/kyv_gateway}")
[ -n "${KYV_DEMO_RUNNER:-}" ] && gateway=("$KYV_DEMO_RUNNER" "${gateway[@]}")
demo_name=demo
source "$here/scripts/demo_board.sh"

port=18830
mac=024B59560002   # the sandbox's eth0.2
printf "\nconfig system\n\toption hostname 'OpenWrt'\n\toption SysNetConnectMode '1'\n\toption SysMqttBrokerIP '127.0.0.1'\n\toption SysMqttBrokerPort '%s'\n\toption SysHeartBeat '5'\n\toption SysUpgrade '4'\n" \
  "$port" > "$board/etc/config/system"
printf "listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n" "$port" "$(id -un)" \
  > "$board/mosquitto.conf"
export KYV_BOARD_ROOT="$board"
export PATH="$here/build/board-bin:$PATH"

mosquitto -c "$board/mosquitto.conf" >"$board/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# Modules of protocol 15.43 (their version reply and role reply: 4 channels,
# so the gateway polls both). Each logs every request it reads; the reports
# it hands out also reach the console.
start_module() {
  local role=$1 link=$2 every=$3 tag=$4
  "$here/build/bin/kyv_module_sim" --link "$link" --role "$role" --protocol 15.43 \
    --report-every "$every" --tag "$tag" \
    > >(tee "$board/module_$role.log" | grep --line-buffered "report sent") &
  pids+=($!)
}
start_module master "$board/dev/ttyS1" 1000 A1B2C301
start_module slave "$board/dev/ttyS2" 1500 B1B2C301

"$here/build/bin/kyv_server_peer" listen --port "$port" --mac "$mac" --answer --seconds 86400 \
  > >(sed -u 's/^/server: /') &
pids+=($!)
sleep 0.5

echo "demo: board root $board, broker 127.0.0.1:$port, gateway MAC $mac"
"${gateway[@]}" >"$board/gateway.log" 2>&1 &
pids+=($!)
echo "demo: ${gateway[*]} running (log: $board/gateway.log); Ctrl-C stops the demo"

if [ -n "${KYV_DEMO_SECONDS:-}" ]; then
  sleep "$KYV_DEMO_SECONDS"
else
  wait
fi
