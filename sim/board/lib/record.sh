# Sourced by every stand-in: records the call as one line of tab-separated
# arguments in $KYV_BOARD_ROOT/board_calls.log (tabs and newlines in an
# argument become spaces).
kyv_board_root() {
    if [ -z "${KYV_BOARD_ROOT:-}" ]; then
        echo "$(basename "$0"): KYV_BOARD_ROOT is not set; refusing to touch the real board" >&2
        exit 127
    fi
    printf '%s' "$KYV_BOARD_ROOT"
}

kyv_record() {
    local root line arg
    root=$(kyv_board_root) || exit 127
    line=$(basename "$0")
    for arg in "$@"; do
        arg=${arg//$'\t'/ }
        arg=${arg//$'\n'/ }
        line+=$'\t'"$arg"
    done
    printf '%s\n' "$line" >> "$root/board_calls.log"
}
