# shellcheck shell=bash
# Sourced by the scripts that run tests, benchmarks or soaks: `run_isolated "$0" "$@"` re-runs the
# calling script inside scripts/isolated unless it already runs sealed off.
#
# Sealed off means: only the loopback interface here, no clock right in the bounding set, and
# neither the machine's system bus nor systemd's sockets in sight, here or through the root of
# process 1 (a shell that shares the machine's processes sees the machine's there). A shell that
# only left the network and dropped the clock right still reaches the time service by the bus,
# and gets sealed again.
already_isolated() {
    local interfaces bounding folder
    interfaces=$(awk -F: 'NR > 2 {gsub(/ /, "", $1); print $1}' /proc/self/net/dev | xargs)
    bounding=$(awk '$1 == "CapBnd:" {print $2}' /proc/self/status)
    [ "$interfaces" = lo ] && ! (((16#$bounding >> 25) & 1)) || return 1
    for folder in /run/dbus /run/systemd /proc/1/root/run/dbus /proc/1/root/run/systemd; do
        [ -z "$(ls -A "$folder" 2>/dev/null)" ] || return 1
    done
}

run_isolated() {
    already_isolated || exec "$(dirname "${BASH_SOURCE[0]}")/../isolated" "$@"
}
