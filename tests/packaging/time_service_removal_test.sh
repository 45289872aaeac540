#!/usr/bin/env bash
# Removing and purging tockmere-time-service on this machine while an administrator's own server
# block includes the package's snippet: the remove reloads nginx, whose configuration still loads;
# the purge takes the snippet, finds with nginx -t that the configuration no longer loads, says so
# on stderr naming the snippet and the block, and leaves nginx as it was. invoke-rc.d and
# systemctl are stand-ins on PATH that record what would be reloaded; nginx -t is the real one.
#
#   time_service_removal_test.sh DIST    (as root, inside scripts/isolated)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[ $# -eq 1 ] || { sed -n '8p' "$0" >&2; exit 2; }
service_deb=$(find "$(realpath "$1")" -maxdepth 1 -name 'tockmere-time-service_*_all.deb' | head -n 1)
if [ -z "$service_deb" ]; then
    echo "no tockmere-time-service package in $1" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d /tmp/tockmere-removal-test.XXXXXX)
# shellcheck source=tests/packaging/checks.sh
source "$here/checks.sh"
known() { dpkg-query -W -f='${Status}' "$1" >/dev/null 2>&1; }
own_block=/etc/nginx/sites-enabled/tockmere-removal-test-own-block
snippet=/etc/nginx/snippets/tockmere-time15.conf

cleanup() {
    rm -f "$own_block"
    known tockmere-time-service && apt-get purge -y -q tockmere-time-service >>"$work/apt.log" 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
if known tockmere-time-service; then
    echo "purging tockmere-time-service, left by an earlier run"
    apt-get purge -y -q tockmere-time-service >>"$work/apt.log" 2>&1
fi

# The stand-ins say nginx is running and record every request; apt hands the maintainer scripts
# the PATH of its DPkg::Path.
mkdir -p "$work/bin"
cat >"$work/bin/invoke-rc.d" <<'EOF'
#!/bin/sh
echo "invoke-rc.d $*" >>"$RECORDS"
exit 0
EOF
cat >"$work/bin/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >>"$RECORDS"
EOF
chmod 755 "$work/bin"/*
export RECORDS=$work/records
apt() {  # apt <log> <apt-get arguments...>: apt-get with the stand-ins, its output in <log>
    local log=$1
    shift
    : >"$RECORDS"
    apt-get -o DPkg::Path="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" -y -q "$@" >"$log" 2>&1
}
asked() { grep -q "^invoke-rc.d $1\$" "$RECORDS"; }
never_asked_to_reload() { ! grep -q reload "$RECORDS"; }
purged() { ! dpkg-query -W -f='${db:Status-Abbrev}' tockmere-time-service 2>/dev/null | grep -qE '^(ii|rc)'; }

check "apt installs $(basename "$service_deb")" \
    apt "$work/install.log" install --no-install-recommends "$service_deb"
ln -s /etc/nginx/sites-available/tockmere-time /etc/nginx/sites-enabled/
# An administrator's own server block that serves the page through the package's snippet.
cat >"$own_block" <<EOF
server {
    listen 127.0.0.1:65533;
    server_name own-time.invalid;
    include $snippet;
}
EOF
if ! check "nginx's configuration loads with the site and the own block" nginx -t -q; then
    nginx -t 2>&1 | sed 's/^/     | /'
fi

echo "== remove: the snippet stays, a conffile"
check "apt-get remove succeeds" apt "$work/remove.log" remove tockmere-time-service
check "the link that enabled the site is gone" test ! -L /etc/nginx/sites-enabled/tockmere-time
check "the configuration still loads" nginx -t -q
check "nginx, running, is asked to reload" asked "nginx reload"
check "and nothing else: no start, restart or stop" \
    test -z "$(grep -E ' (start|restart|stop|force-stop)( |$)' "$RECORDS")"
check "no warning" test -z "$(grep 'tockmere-time-service:' "$work/remove.log")"

echo "== purge: the snippet goes, the own block no longer loads"
check "apt-get purge succeeds all the same" apt "$work/purge.log" purge tockmere-time-service
check "the package is gone, its conffiles too" purged
check "the snippet is gone" test ! -e "$snippet"
check "nginx is not reloaded, so it runs as it was" never_asked_to_reload
check "nor started, restarted or stopped" \
    test -z "$(grep -E ' (start|restart|stop|force-stop)( |$)' "$RECORDS")"
check "the purge says that the configuration does not load" \
    grep -q 'tockmere-time-service: nginx was not reloaded and runs as it was' "$work/purge.log"
check "with nginx -t's reason, which names the own block" grep -qF "$own_block" "$work/purge.log"
check "and names the snippet to take out of it" \
    grep -qF "includes $snippet needs that include removed" "$work/purge.log"
sed -n '/tockmere-time-service:/,/^[^ t]/p' "$work/purge.log" | head -n 8 | sed 's/^/     | /'

rm -f "$own_block"
check "without the own block nginx's configuration loads again" nginx -t -q

if [ "$failures" -ne 0 ]; then
    echo "time service removal: $failures check(s) failed; apt's output:"
    tail -n 20 "$work"/*.log
    exit 1
fi
echo "time service removal: all checks passed"
