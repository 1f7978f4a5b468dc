# Sourced by every stand-in: records the call as one line of tab-separated
# arguments in $KYV_BOARD_ROOT/board_calls.log (tabs and newlines in an
# argument become spaces). Builtins only: stand-ins are called very often.
if [ -z "${KYV_BOARD_ROOT:-}" ]; then
    echo "${0##*/}: KYV_BOARD_ROOT is not set; refusing to touch the real board" >&2
    exit 127
fi
kyv_root=$KYV_BOARD_ROOT

kyv_record() {
    local line arg
    line=${0##*/}
    for arg in "$@"; do
        arg=${arg//$'\t'/ }
        arg=${arg//$'\n'/ }
        line+=$'\t'"$arg"
    done
    printf '%s\n' "$line" >> "$kyv_root/board_calls.log"
}

# Prints a file the test staged in the board root.
kyv_print() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\n' "$line"
    done < "$1"
}
