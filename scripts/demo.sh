#!/usr/bin/env bash
# The mode-1 demo: a local MQTT broker, simulated master and slave radio
# modules, kyv_gateway in mode 1 on a temporary stand-in board, and the
# server's side printing every packet the gateway publishes, all inside the
# sandbox. Ctrl-C stops everything it started.
#   scripts/demo.sh                 run until Ctrl-C
#   KYV_DEMO_SECONDS=20 scripts/demo.sh   stop by itself after 20 s
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ "${1:-}" != "--inside" ]; then
  "$here/scripts/setup.sh"
  cmake -S . -B build -G Ninja >/dev/null
  # Only the programs the demo runs.
  cmake --build build -j "$(nproc)" --target kyv_gateway kyv_module_sim kyv_server_peer uci >/dev/null
  exec "$here/scripts/sandbox.sh" "$here/scripts/demo.sh" --inside
fi

# --- inside the sandbox
board=$(mktemp -d /tmp/kyv-demo-board-XXXXXX)
pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "demo: stopped; gateway log kept in $board/gateway.log"
}
trap stop INT TERM EXIT

port=18830
mac=024B59560002   # the sandbox's eth0.2
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv" "$board/dev"
for line in 1 2 3 4 5 6; do
  mkdir -p "$board/sys/class/gpio/gpio$line"
  echo 0 > "$board/sys/class/gpio/gpio$line/value"
done
cat > "$board/etc/config/system" <<EOF

config system
	option hostname 'OpenWrt'
	option SysNetConnectMode '1'
	option SysMqttBrokerIP '127.0.0.1'
	option SysMqttBrokerPort '$port'
	option SysHeartBeat '5'
	option SysUpgrade '4'
EOF
cat > "$board/mosquitto.conf" <<EOF
listener $port 127.0.0.1
allow_anonymous true
persistence false
user $(id -un)
EOF
export KYV_BOARD_ROOT="$board"
export PATH="$here/build/board-bin:$PATH"

mosquitto -c "$board/mosquitto.conf" >"$board/mosquitto.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

"$here/build/bin/kyv_module_sim" --link "$board/dev/ttyS1" >"$board/module_master.log" 2>&1 &
pids+=($!)
"$here/build/bin/kyv_module_sim" --link "$board/dev/ttyS2" >"$board/module_slave.log" 2>&1 &
pids+=($!)

"$here/build/bin/kyv_server_peer" listen --port "$port" --mac "$mac" --answer --seconds 86400 \
  | sed -u 's/^/server: /' &
pids+=($!)
sleep 0.5

echo "demo: board root $board, broker 127.0.0.1:$port, gateway MAC $mac"
"$here/build/bin/kyv_gateway" >"$board/gateway.log" 2>&1 &
pids+=($!)
echo "demo: kyv_gateway running (log: $board/gateway.log); Ctrl-C stops the demo"

if [ -n "${KYV_DEMO_SECONDS:-}" ]; then
  sleep "$KYV_DEMO_SECONDS"
else
  wait
fi
