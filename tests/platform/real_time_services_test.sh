#!/usr/bin/env bash
# The Linux clock path against the real systemd-timedated and polkitd with the project's polkit
# rule, in a sandbox of the test's own: who may set the clock, who is refused and why, and what
# the rule grants besides. timedated's clock-setting calls are recorded by a preloaded library and
# never reach the kernel, and the sandbox starts only once the right to set the clock is gone.
#   real_time_services_test.sh <set_local_time_probe> <clock_setting_recorder.so> <polkit rule>
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Whether CAP_SYS_TIME is in any of this shell's sets, the bounding set included.
clock_right_within_reach() {
    local set value
    for set in CapBnd CapPrm CapEff CapInh CapAmb; do
        value=$(awk -v name="$set:" '$1 == name {print $2}' "/proc/$$/status")
        [ -n "$value" ] || return 0
        (((16#$value >> 25) & 1)) && return 0
    done
    return 1
}

if [ "${1:-}" != --inside ]; then
    [ $# -eq 3 ] || { sed -n '6p' "$0" >&2; exit 2; }
    # Before anything starts: CAP_SYS_TIME must be out of reach for this process and every
    # process it starts, whatever the preloaded recorder does.
    if clock_right_within_reach; then
        echo "FAIL the right to set the clock is still within reach: run inside scripts/isolated"
        exit 1
    fi
    [ "$(id -u)" -eq 0 ] || { echo "needs root for the sandbox's namespaces and users"; exit 77; }
    for needed in /lib/systemd/systemd-timedated /usr/lib/polkit-1/polkitd /usr/bin/pkcheck \
        /usr/bin/busctl /usr/bin/dbus-daemon /usr/bin/python3; do
        [ -x "$needed" ] || { echo "FAIL no $needed (scripts/install-deps.sh test)"; exit 1; }
    done
    # Its own network, mount and PID namespaces: no network at all (the bus is a file socket),
    # every mount below stays in here, and every process started in here ends when the first
    # one does.
    exec unshare --net --mount --pid --fork --mount-proc --propagation private -- \
        bash "$0" --inside "$@"
fi
shift
clock_right_within_reach && { echo "FAIL the right to set the clock is within reach"; exit 1; }
source "$here/real_time_services_sandbox.sh"
seal_sandbox "$3" "$1" "$2"
start_bus_and_services

# The request every row makes: 2017-05-03 12:34:56 in the sandbox's zone, Asia/Shanghai (UTC+8).
request=(2017 5 3 12 34 56)
expected_utc=1493786096
# timedated adds the time its polkit check took; this is room for a busy machine.
latest_utc=$((expected_utc + 30))

failed=0
fail() {
    echo "FAIL $*"
    failed=1
}

# row <why> <user> <session> <NTP unit state> <expected result=R error=E> <clock set: yes|no>
row() {
    local why=$1 user=$2 session=$3 ntp=$4 expected=$5 clock=$6
    restart_timedated
    set_ntp_unit "$ntp"
    local out
    out=$(as_subject "$user" "$session" "$sandbox/probe" "${request[@]}")
    local calls
    calls=$(grep -v '^loaded ' "$sandbox/clock-calls" || true)
    if [ "$out" != "$expected" ]; then
        fail "$why: '$out', expected '$expected'"
    elif [ "$clock" = no ] && [ -n "$calls" ]; then
        fail "$why: refused, yet timedated set the clock: $calls"
    elif [ "$clock" = yes ] && ! clock_set_once "$calls"; then
        fail "$why: expected one clock_settime of CLOCK_REALTIME to $expected_utc, got: $calls"
    else
        echo "ok   $why"
    fi
}

# Exactly one call, clock_settime of CLOCK_REALTIME (0), to the request's instant.
clock_set_once() {
    local name clock seconds rest
    [ "$(wc -l <<<"$1")" -eq 1 ] || return 1
    read -r name clock seconds rest <<<"$1"
    [ "$name" = clock_settime ] && [ "$clock" = 0 ] && [ -n "$rest" ] &&
        [ "$seconds" -ge "$expected_utc" ] && [ "$seconds" -le "$latest_utc" ]
}

row "a member in a local active session: the instant of the machine's zone is set" \
    member local-active inactive "result=1 error=0" yes
row "a member in no session (a service's process, as from cron): refused" \
    member none inactive "result=0 error=1314" no
row "a member in a remote session (ssh): refused" \
    member remote inactive "result=0 error=1314" no
row "a member whose only local session is in the background: refused" \
    member local-inactive inactive "result=0 error=1314" no
row "a user outside the group, in a local active session: refused" \
    outsider local-active inactive "result=0 error=1314" no
row "automatic synchronisation on: busy, the clock left to it" \
    member local-active active "result=0 error=170" no
row "root in no session, without the clock right: timedated sets it without asking polkit" \
    root none inactive "result=1 error=0" yes

# What polkit answers for each of timedated's actions (pkcheck on the subject's own process).
actions=(set-time set-timezone set-ntp set-local-rtc)
# grants <why> <user> <session> <answer for each action, yes or no>
grants() {
    local why=$1 user=$2 session=$3
    shift 3
    local expected="$*" got=()
    # shellcheck disable=SC2016  # expanded by the subject's shell
    mapfile -t got < <(as_subject "$user" "$session" bash -c '
        read -r _
        for action; do
            pkcheck --action-id "org.freedesktop.timedate1.$action" --process $$ >/dev/null 2>&1 &&
                echo yes || echo no
        done' checks "${actions[@]}")
    if [ "${got[*]}" != "$expected" ]; then
        fail "$why: ${actions[*]} answered '${got[*]}', expected '$expected'"
    else
        echo "ok   $why"
    fi
}

# systemd's action file makes set-time imply set-timezone and set-ntp: whoever may set the time
# may also change the zone and automatic synchronisation, and nothing else.
grants "a member in a local active session: the time, and with it the zone and NTP" \
    member local-active yes yes yes no
grants "a member in no session: nothing" member none no no no no
grants "a member in a remote session: nothing" member remote no no no no
grants "a member whose only local session is in the background: nothing" \
    member local-inactive no no no no
grants "a user outside the group: nothing" outsider local-active no no no no

# polkit reads the membership from the group database at each check, not from the process: a
# change counts at once, with no new login. The processes here keep the groups they had before.
group_members member,outsider
subject_groups=$outsider_uid grants "a user just added, in a session started before: granted" \
    outsider local-active yes yes yes no
group_members ""
subject_groups=$member_uid,$group_gid grants \
    "a user just removed, whose process still has the group: nothing" \
    member local-active no no no no
group_members member

if [ "$failed" -ne 0 ]; then
    show_service_logs
    exit 1
fi
