#!/usr/bin/env bash
# Fetches Debian's mipsel builds of the libraries the daemon links and
# unpacks them into a sysroot for cmake/mipsel-linux-gnu.cmake. apt runs on a
# private state of its own with mipsel as its only architecture, on the
# machine's Debian sources: the host's dpkg never learns of mipsel. Kept
# between runs; fetched again only when the package list below changes.
#   scripts/mipsel_sysroot.sh [dir]     (default: .cross/mipsel in the repo)
# The sysroot is <dir>/sysroot.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/.cross/mipsel}
arch=mipsel

# The libc, libstdc++ and libatomic come with the cross compiler.
packages=(libmosquitto-dev libmosquitto1 libssl-dev libssl3)

sysroot="$dir/sysroot"
stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

state="$dir/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dir/debs"
: >"$state/status"
apt_options=(
  -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
  -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
  -o "Dir::Cache=$state/cache" -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1"
  -qq
)
echo "mipsel sysroot: fetching ${packages[*]}"
apt-get "${apt_options[@]}" update
rm -f "$dir/debs"/*.deb
(cd "$dir/debs" && apt-get "${apt_options[@]}" download "${packages[@]}")

rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$dir/debs"/*.deb; do
  dpkg-deb --extract "$deb" "$sysroot"
  echo "mipsel sysroot: $(basename "$deb")"
done
echo "${packages[*]}" >"$stamp"
