#!/usr/bin/env bash
# The Debian packages as an administrator meets them: lintian, the desktop entry and AppStream
# validators, then an apt install on this machine, the program started in Xvfb and ended with Esc,
# the time service enabled and served by nginx on loopback, and a purge that leaves nothing of
# ours but the group tockmere, which Debian's practice keeps. Everything installed is purged again
# on the way out, also after a failure.
#
#   debian_packages_test.sh DIST    (as root, inside scripts/isolated)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --in-x-server ]; then
    # Inside an X server: start the installed program, find its window, Esc, its exit code.
    work=$2
    mkdir -p "$work/home"
    HOME=$work/home NO_AT_BRIDGE=1 /usr/bin/tockmere >"$work/program.log" 2>&1 &
    pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tockmere$' | head -n 1)
    if [ -z "$window" ]; then
        kill "$pid"
        echo "no window" >&2
        exit 1
    fi
    xdotool windowfocus --sync "$window" key Escape
    for _ in $(seq 1 100); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            exit $?
        fi
        sleep 0.1
    done
    kill "$pid"
    echo "still running 10 s after Esc" >&2
    exit 1
fi

[ $# -eq 1 ] || { sed -n '7p' "$0" >&2; exit 2; }
dist=$(realpath "$1")
program_deb=$(find "$dist" -maxdepth 1 -name 'tockmere_*_amd64.deb' | head -n 1)
service_deb=$(find "$dist" -maxdepth 1 -name 'tockmere-time-service_*_all.deb' | head -n 1)
if [ -z "$program_deb" ] || [ -z "$service_deb" ]; then
    echo "no Debian packages in $dist" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d /tmp/tockmere-deb-test.XXXXXX)
# shellcheck source=tests/packaging/checks.sh
source "$here/checks.sh"
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }
known() { dpkg-query -W -f='${Status}' "$1" >/dev/null 2>&1; }
purge() { apt-get purge -y -q "$@" >>"$work/apt.log" 2>&1; }
site_link=/etc/nginx/sites-enabled/tockmere-time

cleanup() {
    [ -f "$work/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null
    for package in tockmere tockmere-time-service; do
        known "$package" && purge "$package"
    done
    [ -L "$site_link" ] && rm -f "$site_link"
    rm -rf "$work"
}
trap cleanup EXIT
for package in tockmere tockmere-time-service; do
    if known "$package"; then
        echo "purging $package, left by an earlier run"
        purge "$package"
    fi
done

echo "== checks of the files"
check "lintian: no error, no warning" \
    lintian --fail-on error,warning \
    "$program_deb" "$service_deb"
check "dependencies computed from the binary" \
    grep -q 'libgtk-3-0 (>=' <(dpkg-deb -f "$program_deb" Depends)
dpkg-deb -x "$program_deb" "$work/program"
desktop=$(find "$work/program/usr/share/applications" -name '*.desktop')
check "desktop-file-validate" desktop-file-validate "$desktop"
check "the desktop entry names and describes the program in Chinese and English" \
    test "$(grep -c -E '^(Name|Comment)(\[zh_CN\])?=' "$desktop")" -eq 4
check "appstreamcli validate --no-net" \
    appstreamcli validate --no-net "$work/program/usr/share/metainfo/"*.metainfo.xml
icon_sizes() {  # every hicolor PNG is as large as its folder says; the sizes found, in order
    python3 - "$work/program/usr/share/icons/hicolor" <<'PY'
import pathlib, struct, sys
sizes = []
for png in sorted(pathlib.Path(sys.argv[1]).glob("*/apps/tockmere.png")):
    width, height = struct.unpack(">II", png.read_bytes()[16:24])
    folder = png.parent.parent.name
    if folder != f"{width}x{height}":
        sys.exit(f"{png}: {width}x{height}")
    sizes.append(width)
print(" ".join(str(s) for s in sorted(sizes)))
PY
}
check "icons in the hicolor theme at 16, 32, 48 and 128 px at least" \
    grep -qE '^16 32 48 (.* )?128( |$)' <(icon_sizes)

echo "== the program: install, start, purge"
group_before=$(getent group tockmere)  # an administrator's, left alone
check "apt installs $(basename "$program_deb")" \
    apt-get install -y -q --no-install-recommends "$program_deb" >>"$work/apt.log" 2>&1
check "/usr/bin/tockmere is installed" test -x /usr/bin/tockmere
check "the group tockmere exists and is empty" \
    test "$(getent group tockmere | cut -d: -f4)" = "" -a -n "$(getent group tockmere)"
check "the polkit rule is installed" \
    cmp -s "$here/../../deploy/polkit/50-tockmere.rules" /usr/share/polkit-1/rules.d/50-tockmere.rules
dpkg-query -L tockmere >"$work/program-files.txt"

check "/usr/bin/tockmere shows its window in Xvfb and ends on Esc with exit code 0" \
    xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" --in-x-server "$work"

check "apt-get purge tockmere" purge tockmere
left=()
while read -r path; do
    [ -d "$path" ] || [ ! -e "$path" ] || left+=("$path")
done <"$work/program-files.txt"
check "no file of the package is left (${left[*]:-none})" test ${#left[@]} -eq 0
check "the group tockmere is kept, as Debian keeps system groups" test -n "$(getent group tockmere)"
check "the polkit rule is gone" test ! -e /usr/share/polkit-1/rules.d/50-tockmere.rules
if [ -z "$group_before" ]; then
    # A group of that name made for something else is not taken over in silence.
    groupdel tockmere
    groupadd tockmere
    useradd --no-create-home -g tockmere tockmere-primary
    apt-get install -y -q --no-install-recommends "$program_deb" >"$work/postinst.log" 2>&1
    check "a group tockmere that is not a system group is named at install" \
        grep -q 'group tockmere (gid [0-9]*) exists and is not a system group' "$work/postinst.log"
    check "a user whose primary group it is, is named among its members" \
        grep -q '(tockmere-primary)' "$work/postinst.log"
    purge tockmere
    userdel tockmere-primary
    groupdel tockmere
fi

echo "== the time service: install, enable, serve, purge"
check "apt installs $(basename "$service_deb")" \
    apt-get install -y -q --no-install-recommends "$service_deb" >>"$work/apt.log" 2>&1
check "the site is installed and not enabled" \
    test -f /etc/nginx/sites-available/tockmere-time -a ! -e "$site_link"
dpkg-query -L tockmere-time-service >"$work/service-files.txt"
# The one command the package's README gives, and the zone in its one place.
ln -s /etc/nginx/sites-available/tockmere-time /etc/nginx/sites-enabled/
zone=Asia/Tokyo
sed -i "s|^#TZ=.*|TZ=$zone|" /etc/default/tockmere-time-service
# Debian's own nginx.conf and everything it includes, with the pid and logs moved into the work
# folder; nginx gets the zone file's variables as the service's drop-in hands them over.
sed -e "s|^pid .*|pid $work/nginx.pid;|" -e "s|/var/log/nginx/|$work/|g" /etc/nginx/nginx.conf \
    >"$work/nginx.conf"
start_nginx() {
    (
        set -a
        # shellcheck source=/dev/null
        . /etc/default/tockmere-time-service
        nginx -e "$work/error.log" -c "$work/nginx.conf"
    )
}
check "nginx starts with the site enabled" start_nginx
server_name=$(sed -n -E 's/^ *server_name ([^;]*);.*/\1/p' /etc/nginx/sites-available/tockmere-time)
port=$(sed -n -E 's/^ *listen ([0-9]+);.*/\1/p' /etc/nginx/sites-available/tockmere-time)
page_is_now() {  # the page for the site's host gives the time in the zone, within 3 s
    python3 - "$server_name" "$port" "$zone" <<'PY'
import datetime, http.client, re, sys, time, zoneinfo
host, port, zone = sys.argv[1], int(sys.argv[2]), sys.argv[3]
answer = None
for _ in range(50):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/time15.asp", headers={"Host": host})
        answer = connection.getresponse()
        break
    except OSError:
        time.sleep(0.1)
if answer is None:
    sys.exit("no answer")
body = answer.read().decode()
print(f"    {answer.status} {body}")
match = re.fullmatch(r"nyear=(\d+);nmonth=(\d+);nday=(\d+);nhrs=(\d+);nmin=(\d+);nsec=(\d+);", body)
if answer.status != 200 or not match or "no-store" not in answer.getheader("Cache-Control", ""):
    sys.exit(1)
page = datetime.datetime(*map(int, match.groups()), tzinfo=zoneinfo.ZoneInfo(zone))
sys.exit(0 if abs(page.timestamp() - time.time()) < 3 else 1)
PY
}
built_for=$(cat "$dist/time-service-host")
[ "$built_for" = "${built_for%:*}" ] && built_for=$built_for:80
check "the site answers for the host the artifacts were built for ($built_for)" \
    test "$server_name:$port" = "$built_for"
check "nginx serves the page for $server_name:$port in the zone $zone, never cached" page_is_now
kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null
rm -f "$work/nginx.pid"

check "apt-get purge tockmere-time-service" purge tockmere-time-service
left=()
while read -r path; do
    [ -d "$path" ] || [ ! -e "$path" ] || left+=("$path")
done <"$work/service-files.txt"
check "no file of the package is left (${left[*]:-none})" test ${#left[@]} -eq 0
check "the link that enabled the site is gone" test ! -L "$site_link"
check "nginx's own configuration still loads" nginx -t -q -e "$work/error.log" -c "$work/nginx.conf"

if [ "$failures" -ne 0 ]; then
    echo "debian packages: $failures check(s) failed; apt's output ends:"
    tail -n 20 "$work/apt.log"
    exit 1
fi
echo "debian packages: all checks passed"
