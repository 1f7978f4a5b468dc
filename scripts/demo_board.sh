# Sourced by the demos inside the sandbox: a stand-in board root in $board
# (uci directory, board script directory, serial port directory, GPIO value
# files) and the stop that ends every process in $pids, newest first.
board=$(mktemp -d "/tmp/kyv-${demo_name:-demo}-board-XXXXXX")
pids=()
mkdir -p "$board/etc/config" "$board/tmp" "$board/home/zelmor_kyv" "$board/dev"
for line in 1 2 3 4 5 6; do
  mkdir -p "$board/sys/class/gpio/gpio$line"
  echo 0 > "$board/sys/class/gpio/gpio$line/value"
done
stop() {
  trap - INT TERM EXIT
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for _ in $(seq 30); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "demo: stopped; logs kept in $board (gateway.log, module_master.log, module_slave.log)"
}
trap stop INT TERM EXIT
