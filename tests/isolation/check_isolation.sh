#!/usr/bin/env bash
# Proves that the tests run sealed off (scripts/isolated): only the loopback interface, a name
# lookup that fails at once, a connection to another machine that fails at once, no right to set
# the clock and no way to the machine's system bus. Nothing is tried that could leave the machine
# unless the first check holds.
set -euo pipefail

fail() {
    echo "isolation: $*" >&2
    exit 1
}

# 1. Only "lo" in this process's network namespace; checked first, so that a run outside the
#    wrapper stops here and sends nothing.
interfaces=$(awk -F: 'NR > 2 {gsub(/ /, "", $1); print $1}' /proc/self/net/dev | sort | xargs)
[ "$interfaces" = lo ] || fail "interfaces are '$interfaces', not only lo: not inside scripts/isolated"

# 2. No route leaves the machine.
if ip route show table all 2>/dev/null | grep -v -e ' dev lo ' -e '^local ' -e '^broadcast ' |
    grep -q .; then
    fail "a route other than loopback exists"
fi

# 3. A connection to a non-loopback address fails at once (TEST-NET-1, documentation only).
start=$(date +%s%N)
if timeout 5 bash -c 'exec 3<>/dev/tcp/192.0.2.1/80' 2>/dev/null; then
    fail "a connection to 192.0.2.1 succeeded"
fi
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed_ms" -lt 1000 ] || fail "a connection to 192.0.2.1 took ${elapsed_ms} ms to fail"

# 4. A name lookup fails at once: the resolver named inside is loopback, where nothing listens.
grep -Eq '^nameserver 127\.' /etc/resolv.conf || fail "resolv.conf names no loopback server"
! grep -E '^nameserver' /etc/resolv.conf | grep -vqE '^nameserver 127\.' ||
    fail "resolv.conf names a server that is not on loopback"
start=$(date +%s%N)
if getent ahosts tockmere-time.invalid >/dev/null; then
    fail "tockmere-time.invalid resolved"
fi
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed_ms" -lt 3000 ] || fail "a failing lookup took ${elapsed_ms} ms"

# 5. The clock right (bit 25) is gone from the bounding set, so nothing started here can get it.
bounding=$(awk '$1 == "CapBnd:" {print $2}' /proc/self/status)
if (((16#$bounding >> 25) & 1)); then
    fail "CAP_SYS_TIME is still in the bounding set"
fi

# 6. The machine's system bus is out of reach: without the clock right the Linux program asks the
#    system's time service, which would grant root's request.
if [ -S /run/dbus/system_bus_socket ] || [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then
    fail "the machine's system bus can be reached"
fi

echo "isolation: only lo, no route out, connect and lookup fail at once, no clock right, no system bus"
