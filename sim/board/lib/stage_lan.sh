# Stages the sandbox's eth0.2 for the ifconfig stand-in of a board root, in
# BusyBox's form, so the daemon's LAN-address read finds it as on a board.
#   kyv_stage_lan BOARD_ROOT
kyv_stage_lan() {
  local root=$1 cidr address mac
  cidr=$(ip -4 -o addr show dev eth0.2 2>/dev/null | awk '{print $4; exit}')
  [ -n "$cidr" ] || return 0
  address=${cidr%/*}
  mac=$(ip -o link show dev eth0.2 | awk '{for (i = 1; i < NF; i++) if ($i == "link/ether") print toupper($(i + 1))}')
  mkdir -p "$root/sim/ifconfig"
  printf 'eth0.2    Link encap:Ethernet  HWaddr %s  \n          inet addr:%s  Bcast:%s  Mask:255.255.255.0\n          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n' \
    "$mac" "$address" "${address%.*}.255" > "$root/sim/ifconfig/eth0.2"
}
