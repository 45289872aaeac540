# shellcheck shell=bash
# Sourced by the scripts that run tests, benchmarks or soaks: `run_isolated "$0" "$@"` re-runs the
# calling script inside scripts/isolated unless it already runs sealed off (only the loopback
# interface here, and no clock right in the bounding set).
already_isolated() {
    local interfaces bounding
    interfaces=$(awk -F: 'NR > 2 {gsub(/ /, "", $1); print $1}' /proc/self/net/dev | xargs)
    bounding=$(awk '$1 == "CapBnd:" {print $2}' /proc/self/status)
    [ "$interfaces" = lo ] && ! (((16#$bounding >> 25) & 1))
}

run_isolated() {
    already_isolated || exec "$(dirname "${BASH_SOURCE[0]}")/../isolated" "$@"
}
