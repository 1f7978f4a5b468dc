#!/usr/bin/env bash
# A demo with the board's build of the daemon: kyv_gateway cross-built for
# mipsel runs under qemu-user inside the sandbox, on a temporary stand-in
# board like the native demo's (never on this machine's real paths), with the
# simulated modules and the server's side native, printing each report as a
# module sends it and as the server decodes it. The emulated daemon starts a
# few times slower than the native one: the first reports come after
# 10 to 20 seconds.
#   scripts/mipsel_demo.sh                          mode 1, until Ctrl-C
#   scripts/mipsel_demo.sh mode0                    mode 0
#   KYV_DEMO_SECONDS=40 scripts/mipsel_demo.sh      stop by itself after 40 s
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

demo=demo.sh
peer=kyv_server_peer
if [ "${1:-}" = mode0 ]; then
  demo=demo_mode0.sh
  peer=kyv_configurator_peer
fi

echo "demo: checking the packages (scripts/setup.sh)"
"$here/scripts/setup.sh"
echo "demo: the mipsel sysroot (scripts/mipsel_sysroot.sh)"
"$here/scripts/mipsel_sysroot.sh"
"$here/scripts/demo_build.sh" build-mipsel kyv_gateway -- -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DKYV_TESTS=OFF
"$here/scripts/demo_build.sh" build kyv_module_sim "$peer" uci

export KYV_DEMO_GATEWAY="$here/build-mipsel/bin/kyv_gateway"
export KYV_DEMO_RUNNER="$here/scripts/mipsel_run.sh"
exec "$here/scripts/sandbox.sh" "$here/scripts/$demo" --inside
