#!/usr/bin/env bash
# The time service's capacity: wrk against the packaged nginx time page on loopback, with one
# nginx worker pinned to one core and wrk on the other, once with a new connection per request
# (as the program's HTTP/1.0 fetch makes) and once with keep-alive. Writes the "capacity" section
# of docs/performance.md.
#
#   scripts/bench-service.sh [SECONDS]   each run's length (default 10), three runs per mode
#
# Installs the time service package from scripts/package.sh with apt and purges it on the way
# out, as the package tests do. TOCKMERE_BENCH_QUICK=1: 2 s runs, document into the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/isolation.sh
run_isolated "$PWD/scripts/bench-service.sh" "$@"
root=$PWD
seconds=${1:-10}
runs=3
connections=64
doc=$root/docs/performance.md
dist=$root/build/package-bench-dist
if [ -n "${TOCKMERE_BENCH_QUICK:-}" ]; then
    seconds=2
    doc=$root/build/package-bench-quick.md
fi
unset http_proxy HTTP_PROXY no_proxy NO_PROXY
log() { echo "bench-service: $*" >&2; }
# shellcheck source=scripts/lib/performance-doc.sh
source "$root/scripts/lib/performance-doc.sh"

[ "$(nproc)" -ge 2 ] || { log "needs two cores: one for nginx, one for wrk"; exit 1; }
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d /tmp/tockmere-bench-service.XXXXXX)
installed_here=0
cleanup() {
    [ -f "$work/nginx.pid" ] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null
    if [ "$installed_here" -eq 1 ]; then
        rm -f /etc/nginx/sites-enabled/tockmere-time
        apt-get purge -y -q tockmere-time-service >>"$work/apt.log" 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if dpkg-query -W tockmere-time-service >/dev/null 2>&1; then
    log "tockmere-time-service is installed already: purge it first"
    exit 1
fi
log "building the packages"
scripts/package.sh --dist "$dist" >/dev/null 2>"$work/package.log" || { cat "$work/package.log" >&2; exit 1; }
deb=$(find "$dist" -maxdepth 1 -name 'tockmere-time-service_*_all.deb' | head -n 1)
installed_here=1
apt-get install -y -q --no-install-recommends "$deb" >>"$work/apt.log" 2>&1
ln -s /etc/nginx/sites-available/tockmere-time /etc/nginx/sites-enabled/
host=$(sed -n -E 's/^ *server_name ([^;]*);.*/\1/p' /etc/nginx/sites-available/tockmere-time)
port=$(sed -n -E 's/^ *listen ([0-9]+);.*/\1/p' /etc/nginx/sites-available/tockmere-time)

# Debian's nginx.conf as shipped (access log on), with one worker and the pid and logs moved here.
sed -e "s|^pid .*|pid $work/nginx.pid;|" -e "s|/var/log/nginx/|$work/|g" \
    -e "s|^worker_processes .*|worker_processes 1;|" /etc/nginx/nginx.conf >"$work/nginx.conf"
taskset -c 0 nginx -e "$work/error.log" -c "$work/nginx.conf"
for _ in $(seq 1 50); do
    [ -s "$work/nginx.pid" ] && worker=$(pgrep -P "$(cat "$work/nginx.pid")" | head -n 1) &&
        [ -n "$worker" ] && break
    sleep 0.1
done
url=http://127.0.0.1:$port/time15.asp
page=$(python3 -c "
import http.client, sys
c = http.client.HTTPConnection('127.0.0.1', $port, timeout=5)
c.request('GET', '/time15.asp', headers={'Host': '$host'})
print(c.getresponse().read().decode())")
log "page: $page"

worker_ticks() { sed 's/^.*) //' "/proc/$worker/stat" | awk '{print $12 + $13}'; }
# One wrk run: prints "<requests per second> <share of one core the worker used> <errors>".
measure() {  # measure close|keepalive
    local header=() out t0 t1
    [ "$1" = close ] && header=(-H "Connection: close")
    t0=$(worker_ticks)
    out=$(taskset -c 1 wrk -t 1 -c "$connections" -d "${seconds}s" -H "Host: $host" \
        "${header[@]}" "$url")
    t1=$(worker_ticks)
    local rate errors
    rate=$(sed -n -E 's/^Requests\/sec: *([0-9.]+).*/\1/p' <<<"$out")
    errors=$(sed -n -E 's/^ *(Socket errors|Non-2xx).*/&/p' <<<"$out" | tr '\n' ' ')
    echo "$rate $(awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" \
        'BEGIN {printf "%.2f", t / hz / s}') ${errors:-none}"
}

results=$work/results.txt
for mode in close keepalive; do
    for run in $(seq 1 "$runs"); do
        log "$mode, run $run of $runs ($seconds s)"
        echo "$mode $(measure "$mode")" >>"$results"
    done
done

# The median run of each mode by rate, with the worker's share of a core in that run.
summary() {  # summary <mode>: "<rate> <core share> <rate per core if the worker were the limit>"
    grep "^$1 " "$results" | sort -k2 -n | sed -n "$(((runs + 1) / 2))p" |
        awk '{printf "%.0f %.2f %.0f", $2, $3, ($3 > 0 ? $2 / $3 : 0)}'
}
read -r close_rate close_share close_per_core <<<"$(summary close)"
read -r keep_rate keep_share keep_per_core <<<"$(summary keepalive)"
# A client at the default interval asks once per 800 ms plus its fetch: at most 1.25 a second.
clients=$(awk -v r="$close_rate" 'BEGIN {printf "%d", r / 1.25}')
clients_upper=$(awk -v r="$close_per_core" 'BEGIN {printf "%d", r / 1.25}')

section=$work/section.md
{
    echo "## Capacity of the time service"
    echo
    echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')),"
    echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (other work shares the machine):"
    echo
    echo "    scripts/bench-service.sh $seconds"
    echo
    echo "The time service package (\`tockmere-time-service\`, nginx $(nginx -v 2>&1 | sed 's|.*/||'))"
    echo "installed with apt and enabled; Debian's \`nginx.conf\` as shipped (access log on) but with"
    echo "one worker, pinned to core 0; \`wrk -t 1 -c $connections -d ${seconds}s\` on core 1 asks for"
    echo "\`/time15.asp\` on loopback. Median of $runs runs of each kind, with the share of a core"
    echo "that the worker used in that run (its user and system time)."
    echo
    echo "| connection | requests/s | worker's share of a core | requests/s if the worker were the limit |"
    echo "|---|---|---|---|"
    echo "| new per request (\`Connection: close\`, as the program fetches) | $close_rate | $close_share | $close_per_core |"
    echo "| keep-alive | $keep_rate | $keep_share | $keep_per_core |"
    echo
    echo "Every run (kind, requests/s, worker's share of a core, errors reported by wrk):"
    echo
    sed 's/^/    /' "$results"
    echo
    if awk -v s="$close_share" 'BEGIN {exit !(s < 0.9)}'; then
        echo "The worker did not fill its core: wrk, the kernel's loopback work and the other work on"
        echo "the machine were the limit. So the measured rate is what one core of nginx serves at"
        echo "least. At the default interval of 800 ms"
    else
        echo "The worker filled its core, so the measured rate is what one core of nginx serves."
        echo "At the default interval of 800 ms"
    fi
    echo "a client asks at most 1.25 times a second, each time on a new connection, so"
    echo "**one core of nginx serves at least $clients clients** ($close_rate / 1.25). Divided by the"
    echo "worker's share of its core the rate would allow about $clients_upper, but on loopback part of"
    echo "the server's TCP work runs on the client's core and is not counted in that share: size with"
    echo "the measured figure and keep headroom (\`docs/deployment.md\`)."
} >"$section"
performance_write_section "$doc" capacity "$section"
log "wrote $doc"
