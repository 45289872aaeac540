#!/usr/bin/env bash
# The Linux program started with rights its user does not have (a file capability, setgid) ends
# at once with exit code 1 and one line on stderr that says why and what to do instead; started
# plainly, or by root, it runs. The copies live in a scratch folder and carry only harmless
# rights: never CAP_SYS_TIME, never setuid.
#   secure_execution_refusal.sh <built tockmere>
set -euo pipefail
program=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root to give a copy a file capability"; exit 77; }
if [ "$(awk '$1 == "NoNewPrivs:" {print $2}' /proc/self/status)" = 1 ]; then
    echo "no_new_privs is set: file capabilities would be ignored"
    exit 77
fi

scratch=$(mktemp -d /tmp/tockmere-secure-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
install -m 755 "$program" "$scratch/plain"
install -m 755 "$program" "$scratch/with-capability"
if ! setcap cap_net_bind_service+ep "$scratch/with-capability"; then
    echo "cannot give a file capability here (a user namespace?)"
    exit 77
fi
install -m 2755 -g users "$program" "$scratch/setgid"

failed=0
# <why> <user: root or nobody> <copy> <expected exit code> <refusal line expected: yes or no>
row() {
    local why=$1 user=$2 copy=$3 expected=$4 refusal=$5 as=() status=0
    [ "$user" = nobody ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    # No display: a program that is not refused finds none and ends with exit code 0.
    env -u DISPLAY -u WAYLAND_DISPLAY "${as[@]}" "$scratch/$copy" >/dev/null 2>"$scratch/stderr" ||
        status=$?
    # The program's own lines: a sanitizer build's runtime adds "==PID==" lines of its own (its
    # leak check cannot run in a process that is not dumpable, as a setgid one is not).
    local lines
    lines=$(grep -cv '^==' "$scratch/stderr" || true)
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL $why: exit code $status, expected $expected"; failed=1
    elif [ "$refusal" = yes ] && ! { [ "$lines" -eq 1 ] && grep -q 'group tockmere' "$scratch/stderr"; }; then
        echo "FAIL $why: expected one line naming the group tockmere, got:"; cat "$scratch/stderr"
        failed=1
    elif [ "$refusal" = no ] && grep -q 'group tockmere' "$scratch/stderr"; then
        echo "FAIL $why: refused"; failed=1
    else
        echo "ok   $why"
    fi
}

row "a file capability, started by a user" nobody with-capability 1 yes
row "setgid, started by a user" nobody setgid 1 yes
row "no rights of its own, started by a user" nobody plain 0 no
row "a file capability, started by root, whose environment is its own" root with-capability 0 no
exit "$failed"
