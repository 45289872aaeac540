# shellcheck shell=bash
# Sourced by scripts/bench.sh: what a running program costs while it idles, with synchronisation
# off and then on, and how often its synchronisation thread wakes; run inside an X server.

# The program with synchronisation off, then on after a click on 按钮1, for SECONDS each; prints
# the CPU it used in both phases, the requests the service saw, and the voluntary context switches
# (wake-ups) of the thread the click started.
idle_inside() {  # idle_inside <program> <url> <access log> <seconds>
    local program=$1 url=$2 access=$3 seconds=$4
    TOCKMERE_BENCH_SERVICE_URL=$url "$program" &
    local pid=$!
    local window
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tockmere$' | head -n 1)
    [ -n "$window" ] || { kill "$pid"; echo "no window" >&2; return 1; }
    sleep 1
    # utime + stime of the whole process (ended threads included), in clock ticks; and the
    # nanoseconds on a CPU of each thread alive, from the scheduler's statistics.
    ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }
    nanoseconds() { cat /proc/"$pid"/task/*/schedstat | awk '{s += $1} END {print s}'; }
    tasks() { find "/proc/$pid/task" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
    switches() { awk '$1 == "voluntary_ctxt_switches:" {print $2}' "/proc/$pid/task/$1/status"; }
    local t0 n0 w0 t1 n1 w1 before
    t0=$(ticks) n0=$(nanoseconds) w0=$(date +%s%N)
    sleep "$seconds"
    t1=$(ticks) n1=$(nanoseconds) w1=$(date +%s%N)
    echo "off_ticks=$((t1 - t0))" "off_ns=$((n1 - n0))" "off_wall_ns=$((w1 - w0))"
    before=$(tasks)
    # 按钮1 sits at (104,30) in the client area, 56x26.
    xdotool mousemove --window "$window" 132 43 click 1
    sleep 2
    # The synchronisation thread: the one thread that the click added and that still runs.
    local sync_thread
    sync_thread=$(comm -13 <(echo "$before") <(tasks))
    if [ "$(wc -w <<<"$sync_thread")" != 1 ]; then
        echo "the click added threads '$sync_thread', not one" >&2
        kill "$pid"
        return 1
    fi
    local r0 r1 s0 s1
    r0=$(wc -l <"$access")
    s0=$(switches "$sync_thread")
    t0=$(ticks) n0=$(nanoseconds) w0=$(date +%s%N)
    sleep "$seconds"
    t1=$(ticks) n1=$(nanoseconds) w1=$(date +%s%N)
    s1=$(switches "$sync_thread")
    r1=$(wc -l <"$access")
    echo "on_ticks=$((t1 - t0))" "on_ns=$((n1 - n0))" "on_wall_ns=$((w1 - w0))"
    echo "requests=$((r1 - r0))" "sync_wake_ups=$((s1 - s0))" "clk_tck=$(getconf CLK_TCK)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# The shares of a core that an idle run gives, and the synchronisation thread's wake-ups per pass:
# prints "on on_ns off off_ns wake_ups_per_pass passes".
idle_figures() {  # idle_figures <idle.txt>
    local file=$1 clk
    clk=$(value "$file" clk_tck)
    awk -v c="$clk" \
        -v ot="$(value "$file" on_ticks)" -v on="$(value "$file" on_ns)" -v ow="$(value "$file" on_wall_ns)" \
        -v ft="$(value "$file" off_ticks)" -v fn="$(value "$file" off_ns)" -v fw="$(value "$file" off_wall_ns)" \
        -v s="$(value "$file" sync_wake_ups)" -v r="$(value "$file" requests)" \
        'BEGIN {printf "%.3f %.3f %.3f %.3f %.1f %d\n", 100 * ot / c / (ow / 1e9), 100 * on / ow,
                100 * ft / c / (fw / 1e9), 100 * fn / fw, (r > 0) ? s / r : 0, r}'
}
