#!/usr/bin/env bash
# scripts/install-deps.sh and nginx: installed by the script, nginx is neither started nor enabled
# at boot, and the machine's policy-rc.d is as it was afterwards, also after a failed or an
# interrupted install; a machine's own nginx is left alone. The script runs against stand-ins, in
# a private mount namespace whose /usr/sbin and /run/lock are folders of the test's: apt-get plays
# the nginx package's maintainer scripts (enabling the service, asking policy-rc.d before
# starting it, as invoke-rc.d and deb-systemd-invoke do), update-rc.d and systemctl record.
#
#   install_deps_nginx_test.sh    (as root)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
install_deps=$(cd "$here/../.." && pwd)/scripts/install-deps.sh
if [ "$(id -u)" -ne 0 ]; then
    echo "needs root, for a private mount namespace"
    exit 77
fi
work=$(mktemp -d /tmp/tockmere-install-deps-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/packaging/checks.sh
source "$here/checks.sh"

machine_policy=$(
    cat <<'EOF'
#!/bin/sh
# The machine's own: it records each question and forbids everything.
echo "$*" >>"$RECORDS/machine-policy"
exit 101
EOF
)

stand_ins() {  # stand_ins <bin folder>
    local bin=$1
    mkdir -p "$bin"
    cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
# Every package is installed but those named in MISSING.
for package in $MISSING; do
    [ "$package" = "$(eval echo "\${$#}")" ] && exit 1
done
printf 'install ok installed'
EOF
    cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
[ "$1" = install ] || exit 0
echo "$*" >>"$RECORDS/apt-get"
[ -n "$APT_FAILS" ] && exit 100
case " $* " in
    *" nginx-light "*)
        # nginx-common's postinst: enabled at boot, then started where policy-rc.d allows it.
        update-rc.d nginx defaults
        for question in "nginx.service start" "--quiet nginx start"; do
            status=0
            [ -x /usr/sbin/policy-rc.d ] && { /usr/sbin/policy-rc.d $question; status=$?; }
            [ "$status" -eq 101 ] || echo "nginx started ($question: $status)" >>"$RECORDS/started"
        done
        ;;
esac
# Another package's service, which the machine's policy decides.
status=0
[ -x /usr/sbin/policy-rc.d ] && { /usr/sbin/policy-rc.d dbus start; status=$?; }
echo "$status" >"$RECORDS/dbus-policy"
EOF
    cat >"$bin/update-rc.d" <<'EOF'
#!/bin/sh
case $2 in
    defaults|enable) echo enabled >"$RECORDS/nginx-at-boot" ;;
    disable) echo disabled >"$RECORDS/nginx-at-boot" ;;
esac
EOF
    cat >"$bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>"$RECORDS/systemctl"
EOF
    chmod 755 "$bin"/*
}

scenario() {  # scenario <name> <setup: nginx|policy|leftover ...>: runs install-deps.sh
    local dir=$work/$1 thing
    shift
    mkdir -p "$dir/sbin" "$dir/lock" "$dir/records"
    stand_ins "$dir/bin"
    for thing in "$@"; do
        case $thing in
            nginx) printf '#!/bin/sh\n' >"$dir/sbin/nginx" && chmod 755 "$dir/sbin/nginx" ;;
            policy) printf '%s\n' "$machine_policy" >"$dir/sbin/policy-rc.d" ;;
            leftover)  # an install killed midway: our policy in place, the machine's set aside
                printf '%s\n' "$machine_policy" >"$dir/sbin/policy-rc.d.before-tockmere"
                printf "#!/bin/sh\n# Written by Tockmere's scripts/install-deps.sh\nexit 101\n" \
                    >"$dir/sbin/policy-rc.d"
                chmod 755 "$dir/sbin/policy-rc.d.before-tockmere"
                ;;
        esac
    done
    [ -e "$dir/sbin/policy-rc.d" ] && chmod 755 "$dir/sbin/policy-rc.d"
    # shellcheck disable=SC2016  # expanded by the inner bash
    RECORDS=$dir/records PATH="$dir/bin:$PATH" unshare --mount --propagation private bash -c '
        mount --bind "$1/sbin" /usr/sbin && mount --bind "$1/lock" /run/lock && exec "$2" test' \
        - "$dir" "$install_deps" >"$dir/output" 2>&1
    echo $? >"$dir/status"
}
record() { cat "$work/$1/records/$2" 2>/dev/null; }
policy_is_the_machines() { diff <(printf '%s\n' "$machine_policy") "$work/$1/sbin/policy-rc.d" >/dev/null; }
only_the_policy_left() { [ "$(ls "$work/$1/sbin")" = policy-rc.d ]; }

echo "== a machine without nginx, with a policy-rc.d of its own"
MISSING="nginx-light wrk" scenario fresh policy
check "install-deps.sh succeeds" test "$(cat "$work/fresh/status")" -eq 0
check "it installs nginx-light" grep -q ' nginx-light ' <(echo " $(record fresh apt-get) ")
check "nginx is never started ($(record fresh started | tr '\n' ' '))" test -z "$(record fresh started)"
check "nginx is not enabled at boot" test "$(record fresh nginx-at-boot)" = disabled
check "another service is left to the machine's policy" \
    test "$(record fresh dbus-policy)" = 101 -a "$(record fresh machine-policy)" = "dbus start"
check "the machine's policy-rc.d is as it was" policy_is_the_machines fresh
check "nothing else of ours is left in /usr/sbin" only_the_policy_left fresh
check "the README's promise is printed" grep -q 'not running, not enabled at boot' "$work/fresh/output"

echo "== a machine without nginx or a policy-rc.d"
MISSING="nginx-light" scenario bare
check "install-deps.sh succeeds" test "$(cat "$work/bare/status")" -eq 0
check "nginx is never started ($(record bare started | tr '\n' ' '))" test -z "$(record bare started)"
check "nginx is not enabled at boot" test "$(record bare nginx-at-boot)" = disabled
check "another service may start" test "$(record bare dbus-policy)" = 0
check "no policy-rc.d is left" test -z "$(ls "$work/bare/sbin")"

echo "== the install fails"
MISSING="nginx-light" APT_FAILS=1 scenario failed policy
check "install-deps.sh fails" test "$(cat "$work/failed/status")" -ne 0
check "the machine's policy-rc.d is as it was" policy_is_the_machines failed
check "nothing else of ours is left in /usr/sbin" only_the_policy_left failed

echo "== an earlier run was killed while it installed nginx"
MISSING="" scenario leftover leftover
check "install-deps.sh succeeds" test "$(cat "$work/leftover/status")" -eq 0
check "the machine's policy-rc.d is back" policy_is_the_machines leftover
check "nothing else of ours is left in /usr/sbin" only_the_policy_left leftover

echo "== a machine with its own nginx"
MISSING="nginx-light wrk" scenario own nginx policy
check "install-deps.sh succeeds" test "$(cat "$work/own/status")" -eq 0
check "it installs what is missing but not nginx-light ($(record own apt-get))" \
    test "$(record own apt-get)" = "install -y -q --no-install-recommends wrk"
check "the machine's nginx is neither enabled nor disabled" test -z "$(record own nginx-at-boot)"
check "nor stopped or started" test -z "$(record own systemctl)$(record own started)"
check "the machine's policy-rc.d is as it was" policy_is_the_machines own

if [ "$failures" -ne 0 ]; then
    for dir in "$work"/*/; do
        echo "-- $(basename "$dir"): exit $(cat "$dir/status"); output ends:"
        tail -n 5 "$dir/output"
    done
    echo "install-deps and nginx: $failures check(s) failed"
    exit 1
fi
echo "install-deps and nginx: all checks passed"
