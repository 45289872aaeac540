#!/usr/bin/env bash
# Proves that the tests run sealed off (scripts/isolated): only the loopback interface, a name
# lookup that fails at once, a connection to another machine that fails at once, no right to set
# the clock, no way to the machine's system bus, no sight of the machine's processes, no
# capability beyond those the tests need and none that reaches the machine, and hiding mounts
# that cannot be taken away. Nothing is tried that could leave the machine unless the first check
# holds.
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
#    system's time service, which would grant root's request. So is systemd's folder, whose
#    sockets would let root have the machine run a command of its choosing.
if [ -S /run/dbus/system_bus_socket ] || [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then
    fail "the machine's system bus can be reached"
fi
for hidden in /run/dbus /run/systemd; do
    [ -z "$(ls -A "$hidden" 2>/dev/null)" ] || fail "$hidden shows the machine's"
done

# 7. A PID namespace of its own with its own /proc: PID 1 is the wrapper's shell, so every
#    process in sight is one it started, and /proc counts PIDs in this namespace alone (one NSpid
#    field), so no /proc/<pid>/root leads into the machine.
first=$(tr '\0' ' ' </proc/1/cmdline)
[[ $first == "bash -c inside "* ]] || fail "PID 1 is '$first', not the wrapper's shell"
[ "$(awk '$1 == "NSpid:" {print NF - 1}' /proc/self/status)" = 1 ] ||
    fail "/proc is not this PID namespace's own"

# 8. Root holds no capability beyond those the tests need (scripts/isolated names each), in any
#    set; and what it holds is bounded by a user namespace of its own: the machine's host name,
#    guarded by a capability of the machine's namespace, cannot be set (to the name it has).
needed=cap_chown,cap_dac_override,cap_fsetid,cap_setgid,cap_setuid,cap_sys_admin,cap_setfcap
needed+=,cap_net_bind_service
for set in CapInh CapPrm CapEff CapBnd CapAmb; do
    held=$(capsh --decode="$(awk -v name="$set:" '$1 == name {print $2}' /proc/self/status)" |
        sed 's/^0x[0-9a-f]*=\{0,1\}//' | tr ',' '\n' | grep . || true)
    for capability in $held; do
        [[ ",$needed," == *",$capability,"* ]] || fail "$capability is in $set"
    done
done
if hostname "$(hostname)" 2>/dev/null; then
    fail "a capability of the machine's own namespaces is held"
fi

# 9. The mounts that hide the resolver, the system bus and systemd are locked: neither can be unmounted,
#    nor the folder under one be seen through a plain bind of its parent (tried in a mount
#    namespace of the check's own, so a success would change nothing here).
scratch=$(mktemp -d)
trap 'rmdir "$scratch"' EXIT
for hiding in /etc/resolv.conf /run/dbus /run/systemd; do
    [ -e "$hiding" ] || continue
    if unshare --mount -- umount "$hiding" 2>/dev/null; then
        fail "$hiding can be unmounted"
    fi
done
if unshare --mount -- \
    sh -c "mount --bind /run '$scratch' && [ -S '$scratch/dbus/system_bus_socket' ]" 2>/dev/null; then
    fail "the machine's system bus shows under a bind of /run"
fi

# 10. The scripts that run again inside take this as sealed off (and run without sealing again);
#     a shell that only left the network and dropped the clock right, with the system bus still
#     in sight, is not taken for it (shown in a mount namespace of the check's own).
# shellcheck source=scripts/lib/isolation.sh
source "$(dirname "$0")/../../scripts/lib/isolation.sh"
already_isolated || fail "the scripts' own test does not take this for sealed off"
if unshare --mount -- bash -c "source '$(dirname "$0")/../../scripts/lib/isolation.sh' &&
    mount -t tmpfs tockmere-bus /run/dbus && : >/run/dbus/system_bus_socket && already_isolated"; then
    fail "a shell with the system bus in sight is taken for sealed off"
fi

echo "isolation: only lo, no route out, connect and lookup fail at once, no clock right," \
    "no system bus or systemd, own PID namespace and /proc, only the needed capabilities," \
    "locked mounts, a bus in sight not taken for sealed off"
