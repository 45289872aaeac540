# The real-services test's sandbox, sourced inside its own mount and PID namespaces: private /tmp,
# /run, /dev (no rtc), users, groups and polkit rules; a system bus of its own with polkitd,
# timedated (its clock calls recorded) and a stand-in for systemd's NTP unit; sessions recorded
# the way logind records them; and the means to run a command as a user in a given session.
# shellcheck shell=bash

# Every program the test starts finds the private bus here, the default place too.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
sandbox=/tmp/real-time-services
member_uid=61001 outsider_uid=61002 polkitd_uid=61003 group_gid=61000
ntp_unit_path=/org/freedesktop/systemd1/unit/systemd_2dtimesyncd_2eservice

# seal_sandbox <polkit rule> <set_local_time_probe> <clock_setting_recorder.so>
seal_sandbox() {
    # Opened before the private /tmp hides wherever they are.
    local rule_fd probe_fd recorder_fd
    exec {rule_fd}<"$1" {probe_fd}<"$2" {recorder_fd}<"$3"
    mount -t tmpfs -o mode=1777 real-time-services-tmp /tmp
    mkdir -p "$sandbox/rules.d" "$sandbox/no-rules.d"
    cat <&"$rule_fd" >"$sandbox/rules.d/50-tockmere.rules"
    cat <&"$probe_fd" >"$sandbox/probe"
    cat <&"$recorder_fd" >"$sandbox/recorder.so"
    exec {rule_fd}<&- {probe_fd}<&- {recorder_fd}<&-
    chmod 755 "$sandbox/probe" "$sandbox/rules.d"
    chmod 644 "$sandbox/recorder.so" "$sandbox/rules.d/50-tockmere.rules"
    recorder=$sandbox/recorder.so  # what restart_timedated preloads
    mount -t tmpfs -o mode=755 real-time-services-run /run
    mkdir -p /run/dbus /run/systemd/sessions /run/systemd/users /run/systemd/seats

    # /dev without any rtc: timedated finds no hardware clock to write.
    mkdir "$sandbox/dev"
    mount -t tmpfs -o mode=755 real-time-services-dev "$sandbox/dev"
    local node
    for node in null zero full random urandom; do
        touch "$sandbox/dev/$node"
        mount --bind "/dev/$node" "$sandbox/dev/$node"
    done
    ln -s /proc/self/fd "$sandbox/dev/fd"
    mount --move "$sandbox/dev" /dev
    if compgen -G '/dev/rtc*' >/dev/null; then
        echo "FAIL an rtc is still reachable in the sandbox"
        exit 1
    fi

    # Two users, a member of the group and one outside it, and polkitd's own, which it becomes.
    printf '%s\n' 'root:x:0:0:root:/root:/bin/bash' \
        "polkitd:x:$polkitd_uid:$polkitd_uid::/nonexistent:/usr/sbin/nologin" \
        "member:x:$member_uid:$member_uid::/nonexistent:/usr/sbin/nologin" \
        "outsider:x:$outsider_uid:$outsider_uid::/nonexistent:/usr/sbin/nologin" \
        >"$sandbox/passwd"
    group_members member
    mount --bind "$sandbox/passwd" /etc/passwd
    mount --bind "$sandbox/group" /etc/group

    # Only the rule under test decides, where the package puts it; the machine's rules and the
    # other packages' are out of sight.
    mount --bind "$sandbox/rules.d" /usr/share/polkit-1/rules.d
    if [ -d /etc/polkit-1/rules.d ]; then
        mount --bind "$sandbox/no-rules.d" /etc/polkit-1/rules.d
    fi

    mount --bind /usr/share/zoneinfo/Asia/Shanghai /etc/localtime

    record_sessions
}

# group_members <user,...>: rewrites the group database in place (the bind mount stays) with
# these users in the group tockmere.
group_members() {
    printf '%s\n' 'root:x:0:' "polkitd:x:$polkitd_uid:" "tockmere:x:$group_gid:$1" \
        "member:x:$member_uid:" "outsider:x:$outsider_uid:" >"$sandbox/group"
}

# The sessions as logind would record them: 1 local and active on seat0, 2 the outsider's local
# active one, 3 remote (ssh, no seat), 4 local but not the active one. The users' files are
# written for each subject (user_state).
record_sessions() {
    session_file 1 member "$member_uid" ACTIVE=1 STATE=active REMOTE=0 SEAT=seat0
    session_file 2 outsider "$outsider_uid" ACTIVE=1 STATE=active REMOTE=0 SEAT=seat0
    session_file 3 member "$member_uid" ACTIVE=0 STATE=online REMOTE=1 REMOTE_HOST=192.0.2.7
    session_file 4 member "$member_uid" ACTIVE=0 STATE=online REMOTE=0 SEAT=seat0
    printf 'IS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\nACTIVE=1\n' \
        >/run/systemd/seats/seat0
    printf 'ACTIVE_UID=%s\nSESSIONS=1 2 4\nUIDS=%s %s\n' "$member_uid" "$member_uid" \
        "$outsider_uid" >>/run/systemd/seats/seat0
}

# session_file <id> <user> <uid> <KEY=VALUE...>
session_file() {
    local id=$1 user=$2 uid=$3
    shift 3
    printf '%s\n' "UID=$uid" "USER=$user" TYPE=x11 CLASS=user "$@" >"/run/systemd/sessions/$id"
}

# polkit counts a session active when any of its user's sessions is: the user's state decides, so
# a user whose only local session is in the background is "online", not "active".
user_state() {
    local uid=$1 state=active
    [ "$2" = local-inactive ] && state=online
    printf 'STATE=%s\nSESSIONS=1 2 3 4\nSEATS=seat0\n' "$state" >"/run/systemd/users/$uid"
}

# The cgroup a process of that session is in; for "none", a service's.
session_cgroup() {
    local uid=$2
    case $1 in
        local-active) echo "/user.slice/user-$uid.slice/session-$([ "$uid" = "$member_uid" ] &&
            echo 1 || echo 2).scope" ;;
        remote) echo "/user.slice/user-$uid.slice/session-3.scope" ;;
        local-inactive) echo "/user.slice/user-$uid.slice/session-4.scope" ;;
        none) echo /system.slice/cron.service ;;
    esac
}

# wait_for <what> <command...>: up to 30 s, for a busy machine.
wait_for() {
    local what=$1 i
    shift
    for ((i = 0; i < 300; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "FAIL $what did not come up"
    show_service_logs
    exit 1
}

name_owned() {
    busctl --system status "$1"
}

start_bus_and_services() {
    cat >"$sandbox/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    dbus-daemon --config-file="$sandbox/bus.conf" --nofork --nopidfile --nosyslog \
        >"$sandbox/bus.log" 2>&1 &
    wait_for "the private system bus" busctl --system list
    # timedated asks systemd whether the NTP unit named in ntp-units.d is active; python3-dbusmock
    # stands in for systemd, with the unit's object added by hand.
    /usr/bin/python3 -m dbusmock --system org.freedesktop.systemd1 /org/freedesktop/systemd1 \
        org.freedesktop.systemd1.Manager >"$sandbox/systemd.log" 2>&1 &
    wait_for "the systemd stand-in" name_owned org.freedesktop.systemd1
    busctl --system call org.freedesktop.systemd1 /org/freedesktop/systemd1 \
        org.freedesktop.DBus.Mock AddObject 'ssa{sv}a(ssss)' "$ntp_unit_path" \
        org.freedesktop.systemd1.Unit 3 ActiveState s inactive LoadState s loaded \
        UnitFileState s disabled 0
    /usr/lib/polkit-1/polkitd --no-debug >"$sandbox/polkitd.log" 2>&1 &
    wait_for "polkitd" name_owned org.freedesktop.PolicyKit1
}

set_ntp_unit() {
    busctl --system call org.freedesktop.systemd1 "$ntp_unit_path" \
        org.freedesktop.DBus.Properties Set ssv org.freedesktop.systemd1.Unit ActiveState s "$1"
}

timedated_pid=
# A fresh timedated for each row (it ends itself after 30 s idle), its recorder shown in place
# before any request is made.
restart_timedated() {
    if [ -n "$timedated_pid" ]; then
        kill "$timedated_pid" 2>/dev/null || true
        wait "$timedated_pid" 2>/dev/null || true
        local i
        for ((i = 0; i < 300; i++)); do
            name_owned org.freedesktop.timedate1 >/dev/null 2>&1 || break
            sleep 0.1
        done
    fi
    : >"$sandbox/clock-calls"
    LD_PRELOAD=$recorder TOCKMERE_RECORDED_CLOCK_CALLS=$sandbox/clock-calls \
        SYSTEMD_LOG_LEVEL=debug SYSTEMD_LOG_TARGET=console \
        /lib/systemd/systemd-timedated >>"$sandbox/timedated.log" 2>&1 &
    timedated_pid=$!
    wait_for "timedated" name_owned org.freedesktop.timedate1
    if ! grep -qx "loaded $timedated_pid" "$sandbox/clock-calls"; then
        echo "FAIL the clock-call recorder is not in timedated"
        exit 1
    fi
}

# as_subject <member|outsider|root> <session> <command...>: runs the command as that user, its
# /proc/PID/cgroup naming the session's scope, and prints what it prints. The command is held
# until a line arrives on its stdin, by which time the cgroup is in place.
as_subject() {
    local user=$1 session=$2
    shift 2
    local uid gate cgroup_file
    uid=$(id -u "$user")
    gate=$(mktemp -u "$sandbox/gate.XXXXXX")
    mkfifo -m 600 "$gate"
    cgroup_file=$(mktemp "$sandbox/cgroup.XXXXXX")
    chmod 644 "$cgroup_file"
    local scope
    scope=$(session_cgroup "$session" "$uid")
    user_state "$uid" "$session"
    printf '1:name=systemd:%s\n0::%s\n' "$scope" "$scope" >"$cgroup_file"
    local as=()
    # The process's groups are the user's as the database gives them now, or those in
    # subject_groups (gids, comma-separated): a process started before a change of membership.
    local groups=(--init-groups)
    [ -z "${subject_groups:-}" ] || groups=(--groups="$subject_groups")
    [ "$user" = root ] || as=(setpriv --reuid="$uid" --regid="$uid" "${groups[@]}" --)
    exec {gate_fd}<>"$gate"
    "${as[@]}" "$@" <&"$gate_fd" >"$sandbox/subject.out" 2>>"$sandbox/subject.log" &
    local pid=$!
    exec {gate_fd}>&-
    mount --bind "$cgroup_file" "/proc/$pid/cgroup"
    echo go >"$gate"
    wait "$pid" || true
    rm -f "$gate"
    cat "$sandbox/subject.out"
}

show_service_logs() {
    local log
    for log in bus systemd polkitd timedated subject; do
        [ -s "$sandbox/$log.log" ] || continue
        echo "---- $log"
        tail -n 40 "$sandbox/$log.log"
    done
}
