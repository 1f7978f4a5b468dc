#!/usr/bin/env bash
# Runs a mipsel program of the cross build on this machine under qemu-user:
# the cross compiler's libc and libstdc++, the sysroot's libmosquitto and
# libcrypto. The program's children (board commands) run natively.
#   scripts/mipsel_run.sh <program> [args...]
# KYV_SYSROOT names another sysroot (default: .cross/mipsel/sysroot).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sysroot=${KYV_SYSROOT:-$here/.cross/mipsel/sysroot}
exec qemu-mipsel -L /usr/mipsel-linux-gnu -E "LD_LIBRARY_PATH=$sysroot/usr/lib/mipsel-linux-gnu" "$@"
