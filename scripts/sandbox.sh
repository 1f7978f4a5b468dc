#!/usr/bin/env bash
# Runs a command in the test sandbox: its own network namespace with only
# loopback and a virtual eth0.2 (fixed MAC, a LAN address as a board's), no right to set the clock or to
# reboot, and the board stand-ins first in PATH.
#   scripts/sandbox.sh <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${KYV_SANDBOX:-}" = "1" ]; then
  exec "$@"
fi

export KYV_SANDBOX=1
export KYV_SANDBOX_MAC="02:4b:59:56:00:02"
export KYV_SANDBOX_LAN="192.168.10.1/24"
export PATH="$here/sim/board/bin:$PATH"
export KYV_SIM_DIR="$here/sim"

exec unshare --net -- bash -c '
  set -e
  ip link set lo up
  ip link add eth0.2 type veth peer name kyvpeer0
  ip link set eth0.2 address "$KYV_SANDBOX_MAC"
  ip addr add "$KYV_SANDBOX_LAN" dev eth0.2
  ip link set eth0.2 up
  ip link set kyvpeer0 up
  exec setpriv --inh-caps=-sys_time,-sys_boot --bounding-set=-sys_time,-sys_boot -- "$@"
' kyv-sandbox "$@"
