#!/usr/bin/env bash
# Runs a mipsel program of the cross build on this machine under qemu-user:
# the cross compiler's libc and libstdc++, the sysroot's libmosquitto and
# libcrypto. The program's children (board commands) run natively, so it runs
# only inside the sandbox on a stand-in board (KYV_BOARD_ROOT), as the tests
# and scripts/mipsel_demo.sh run it: on the host's real paths the daemon would
# run board commands here.
#   scripts/mipsel_run.sh <program> [args...]
# KYV_SYSROOT names another sysroot (default: .cross/mipsel/sysroot).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${KYV_SANDBOX:-}" != 1 ] || [ -z "${KYV_BOARD_ROOT:-}" ]; then
  echo "mipsel_run: only inside the sandbox with KYV_BOARD_ROOT set; scripts/mipsel_demo.sh runs the daemon so" >&2
  exit 2
fi
sysroot=${KYV_SYSROOT:-$here/.cross/mipsel/sysroot}
exec qemu-mipsel -L /usr/mipsel-linux-gnu -E "LD_LIBRARY_PATH=$sysroot/usr/lib/mipsel-linux-gnu" "$@"
