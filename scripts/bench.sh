#!/usr/bin/env bash
# The performance figures: builds Release, measures on this machine and writes docs/performance.md.
#   scripts/bench.sh              every measurement; keeps the file's fuzzing section as it is
#   scripts/bench.sh fetch        the fetch beside plain libcurl only; keeps the rest of the file
#   scripts/bench.sh clock        the simulation of the clock's error over passes only; keeps the
#                                 rest of the file
#   scripts/bench.sh fuzz [SECS]  each fuzz target for SECS seconds (600), one at a time; keeps the
#                                 rest of the file as it is
# Everything runs without the right to set the clock. Build folders (defaults: the presets' own):
# TOCKMERE_BENCH_BUILD (linux), TOCKMERE_BENCH_WINDOWS_BUILD (windows), TOCKMERE_BENCH_FUZZ_BUILD;
# the Linux program with the sliced wait, measured beside, in the Linux folder's name + -sliced-wait.
# TOCKMERE_BENCH_QUICK=1 makes every measurement short, to try the script: its document goes into
# the build folder, never to docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every measurement, and the loopback services it reaches, runs sealed off in one namespace.
source scripts/lib/isolation.sh
run_isolated "$PWD/scripts/bench.sh" "$@"
root=$PWD
self=$root/scripts/bench.sh
mode=${1:-measure}
jobs=${TOCKMERE_JOBS:-2}
build=${TOCKMERE_BENCH_BUILD:-$root/build/linux}
windows_build=${TOCKMERE_BENCH_WINDOWS_BUILD:-$root/build/windows}
fuzz_build=${TOCKMERE_BENCH_FUZZ_BUILD:-$root/build/fuzz}
doc=$root/docs/performance.md
run=()  # a prefix for every measured program; scripts/isolated already seals them off
# The loopback service and the fetch loops must never go through a proxy.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# How much of each measurement: rounds of fetches, waits, seconds in each idle phase, starts.
fetch_rounds=10000 waits=200 idle_seconds=60 starts=10
if [ -n "${TOCKMERE_BENCH_QUICK:-}" ]; then
    fetch_rounds=300 waits=10 idle_seconds=5 starts=3
    doc=$build/bench-results-quick.md
fi

log() { echo "bench: $*" >&2; }

# shellcheck source=scripts/lib/performance-doc.sh
source "$root/scripts/lib/performance-doc.sh"

# What every measuring mode starts with: a fresh results folder, and the time and the load.
fresh_run() {  # fresh_run <folder>; sets when and load
    rm -rf "$1"
    mkdir -p "$1"
    when=$(date -u '+%Y-%m-%d %H:%M UTC')
    load=$(cut -d' ' -f1-3 /proc/loadavg)
}

build_release() {  # build_release <target...>: the Release build of those targets in $build
    log "building $* (Release) in $build"
    cmake --preset linux -B "$build" >/dev/null
    cmake --build "$build" --config Release -j "$jobs" --target "$@" >/dev/null
}

# A measured program must carry a clock stand-in, never one that sets the machine's time.
refuse_clock_setter() {  # refuse_clock_setter <program>
    if nm -D --undefined-only "$1" | grep -qw clock_settime; then
        echo "$(basename "$1") reaches clock_settime: refusing to run it" >&2
        exit 1
    fi
}

# The loopback time service in <folder>, stopped on the way out; sets url to its page's address.
start_service() {  # start_service <folder>
    tests/support/start_time_service.sh "$1" CST-8 >&2
    trap 'tests/support/stop_time_service.sh "'"$1"'"' EXIT
    url="http://127.0.0.1:$(cat "$1/port")/time15.asp"
}

stop_service() {  # stop_service <folder>
    tests/support/stop_time_service.sh "$1"
    trap - EXIT
}

machine() {
    local cpu memory
    cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
    memory=$(awk '/^MemTotal:/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
    echo "$(nproc) cores ($cpu), $memory memory, $(uname -sr)"
}

# ---- measurements -----------------------------------------------------------------------------

x_server=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset" dbus-run-session --)

value() {  # value <file> <key>: the value of key=value in a file of such words
    tr ' ' '\n' <"$1" | sed -n "s/^$2=//p" | tail -n 1
}

measure_mode() {
    local work=$build/bench-results when load
    fresh_run "$work"
    build_release bench_pass bench_fetch bench_wait_queue bench_wait_sliced bench_window_mapped \
        tockmere tockmere_bench
    local bin=$build/bench/Release program=$build/app/gtk/Release/tockmere
    local rel_bin rel_program
    rel_bin=$(realpath --relative-to="$root" "$bin")
    rel_program=$(realpath --relative-to="$root" "$program")
    refuse_clock_setter "$bin/tockmere_bench"
    # The same program with the sliced wait, Windows' own, measured beside it.
    local sliced_build=$build-sliced-wait
    log "building tockmere_bench with the sliced wait (Release) in $sliced_build"
    cmake --preset linux -B "$sliced_build" -DTOCKMERE_LINUX_LOOP_WAIT=sliced >/dev/null
    cmake --build "$sliced_build" --config Release -j "$jobs" --target tockmere_bench >/dev/null
    local sliced_bin=$sliced_build/bench/Release rel_sliced_bin
    rel_sliced_bin=$(realpath --relative-to="$root" "$sliced_bin")
    refuse_clock_setter "$sliced_bin/tockmere_bench"

    local service=$work/time-service url
    start_service "$service"

    log "per-pass cost"
    "${run[@]}" "$bin/bench_pass" --benchmark_repetitions=5 --benchmark_min_time=0.5 \
        --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/pass.json" \
        2>"$work/pass.log"
    python3 - "$work/pass.json" >"$work/pass.txt" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].replace("BM_", "").replace("/", "_")
        print(f"{name}={b['real_time']:.1f}")
PY

    log "fetch beside plain libcurl"
    "${run[@]}" "$bin/bench_fetch" "$url" "$fetch_rounds" >"$work/fetch.txt"

    local wait
    for wait in queue sliced; do
        log "the $wait wait's accuracy and wake-ups ($waits x 800 ms)"
        "${run[@]}" "$bin/bench_wait_$wait" "$waits" 800 >"$work/wait-$wait.txt"
    done

    log "idle cost of a running synchronisation (2 x $idle_seconds s), then with the sliced wait"
    "${run[@]}" "${x_server[@]}" "$self" _idle "$bin/tockmere_bench" "$url" "$service/access.log" "$idle_seconds" \
        >"$work/idle.txt" 2>"$work/idle.log"
    "${run[@]}" "${x_server[@]}" "$self" _idle "$sliced_bin/tockmere_bench" "$url" "$service/access.log" \
        "$idle_seconds" >"$work/idle-sliced.txt" 2>"$work/idle-sliced.log"

    log "start-up ($starts runs)"
    "${run[@]}" "${x_server[@]}" "$bin/bench_window_mapped" "$starts" Tockmere "$program" \
        >"$work/startup.txt" 2>"$work/startup.log"

    log "size of the Windows program"
    cmake --preset windows -B "$windows_build" >/dev/null
    cmake --build "$windows_build" --target tockmere -j "$jobs" >/dev/null
    local exe=$windows_build/app/win32/tockmere.exe stripped=$work/tockmere-stripped.exe
    cp "$exe" "$stripped"
    x86_64-w64-mingw32-strip "$stripped"
    local exe_size stripped_size dlls foreign
    exe_size=$(stat -c %s "$exe")
    stripped_size=$(stat -c %s "$stripped")
    dlls=$(x86_64-w64-mingw32-objdump -p "$stripped" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        tr '[:upper:]' '[:lower:]' | sort -u | paste -s -d' ')
    # Windows' own: the system DLLs and the C runtime's API sets.
    foreign=$(tr ' ' '\n' <<<"$dlls" | grep -v -E '^$|^api-ms-win-' |
        grep -v -x -E 'kernel32\.dll|user32\.dll|gdi32\.dll|comctl32\.dll|wininet\.dll|msvcrt\.dll|advapi32\.dll|shell32\.dll|ole32\.dll|uxtheme\.dll|ws2_32\.dll' |
        tr '\n' ' ' || true)

    stop_service "$service"

    # ---- the document ----
    local pass_ns empty_ns
    pass_ns=$(sed -n 's/^Pass_time_page=//p' "$work/pass.txt")
    empty_ns=$(sed -n 's/^Pass_empty_page=//p' "$work/pass.txt")
    local clk on_share on_share_ns off_share off_share_ns per_pass requests
    local was_on was_on_ns was_off was_off_ns was_per_pass was_requests
    clk=$(value "$work/idle.txt" clk_tck)
    read -r on_share on_share_ns off_share off_share_ns per_pass requests < <(idle_figures "$work/idle.txt")
    read -r was_on was_on_ns was_off was_off_ns was_per_pass was_requests < <(idle_figures "$work/idle-sliced.txt")
    wq() { value "$work/wait-queue.txt" "$1"; }
    ws() { value "$work/wait-sliced.txt" "$1"; }

    verdict() { awk -v v="$1" -v goal="$2" 'BEGIN {print (v + 0 < goal + 0) ? "met" : "**missed**"}'; }
    local pass_goal idle_goal wake_goal size_goal
    pass_goal=$(verdict "$pass_ns" 2000)
    # The coarser and the finer reading must both be under the goal.
    idle_goal=$(awk -v a="$on_share" -v b="$on_share_ns" 'BEGIN {print (a <= 0.1 && b <= 0.1) ? "met" : "**missed**"}')
    wake_goal=$(awk -v w="$(wq wake_ups_per_wait)" 'BEGIN {print (w <= 3) ? "met" : "**missed**"}')
    size_goal=$(awk -v s="$stripped_size" -v f="$foreign" 'BEGIN {print (s < 400 * 1024 && f == "") ? "met" : "**missed**"}')

    local out
    out=$(mktemp)
    {
        echo "## Measurements"
        echo
        echo "Run on $when; $(machine); load average (1, 5, 15 minutes) at the start: $load."
        echo "The machine is shared, so figures that compare two things were measured side by"
        echo "side, interleaved, in the same run. Release build"
        echo "(configure preset \`linux\`, configuration Release) in \`$(realpath --relative-to="$root" "$build")\`;"
        echo "the loopback time service is \`deploy/nginx/\` started by \`tests/support/start_time_service.sh\`."
        echo
        echo "The Linux program waits between passes with the queue wait; \"sliced\" is the same"
        echo "measurement of the sliced wait, Windows' own, in the same run."
        echo
        echo "| figure | value | sliced | goal | command |"
        echo "|---|---|---|---|---|"
        echo "| per-pass cost: page bytes to clock request (median of 5 repetitions) | $pass_ns ns | | under 2 µs: $pass_goal | \`$rel_bin/bench_pass --benchmark_repetitions=5\` |"
        echo "| per-pass cost, failed fetch (empty page) | $empty_ns ns | | | same |"
        echo "| idle cost, synchronisation on at 800 ms ($idle_seconds s; $requests passes, sliced $was_requests) | $on_share % of a core ($on_share_ns % by the scheduler's ns) | $was_on % ($was_on_ns %) | at most 0.1 %: $idle_goal | \`scripts/bench.sh _idle\` in Xvfb: \`$rel_bin/tockmere_bench\` (sliced: \`$rel_sliced_bin/tockmere_bench\`), 按钮1 clicked |"
        echo "| idle cost, window alone, synchronisation off ($idle_seconds s) | $off_share % of a core ($off_share_ns %) | $was_off % ($was_off_ns %) | | same runs, before the click |"
        echo "| synchronisation thread's wake-ups per pass, fetch included | $per_pass | $was_per_pass | reported | same runs, after the click |"
        echo "| wait of 800 ms: wake-ups per wait ($waits waits) | $(wq wake_ups_per_wait) | $(ws wake_ups_per_wait) | at most 3: $wake_goal | \`$rel_bin/bench_wait_queue $waits 800\` (sliced: \`bench_wait_sliced\`) |"
        echo "| wait of 800 ms: CPU per wait | $(wq cpu_per_wait_us) µs | $(ws cpu_per_wait_us) µs | | same runs |"
        echo "| wait of 800 ms: median / worst overshoot (least) | $(wq median_overshoot_ms) / $(wq worst_overshoot_ms) ms ($(wq min_overshoot_ms) ms) | $(ws median_overshoot_ms) / $(ws worst_overshoot_ms) ms ($(ws min_overshoot_ms) ms) | | same runs |"
        echo "| CPU per bare 15 ms \`Sleep\`, a slice of the sliced wait | | $(ws cpu_per_slice_sleep_us) µs | | same run |"
        echo "| start-up to the window mapped: median of $starts (min, max) | $(value "$work/startup.txt" median_ms) ms ($(value "$work/startup.txt" min_ms), $(value "$work/startup.txt" max_ms)) | | | \`$rel_bin/bench_window_mapped $starts Tockmere $rel_program\` in Xvfb |"
        echo "| Windows program, stripped (unstripped) | $stripped_size bytes, $(awk -v s="$stripped_size" 'BEGIN {printf "%.0f", s / 1024}') KiB ($exe_size bytes) | | under 400 KB, Windows' DLLs only: $size_goal | \`x86_64-w64-mingw32-strip\` on a copy of \`$(realpath --relative-to="$root" "$exe")\` |"
        echo
        local foreign_note=""
        [ -z "$foreign" ] || foreign_note=" (not Windows' own: $foreign)"
        echo "The Windows program imports: $dlls$foreign_note."
        echo
        echo "Every command runs inside \`scripts/isolated\`; the X programs in"
        echo "\`xvfb-run -a -s \"-screen 0 1024x768x24 -noreset\" dbus-run-session --\`."
        echo
        echo "### How each figure is taken"
        echo
        echo "- Per pass: Google Benchmark over \`BytesToText\`, the six \`ExtractBetween\` calls,"
        echo "  \`BuildDateTimeText\`, \`ParseDateTimeText\` and \`SetLocalClock\` on the page the nginx"
        echo "  service serves, with the recording clock (its record cleared every pass). The steps"
        echo "  alone, median ns: $(sed -n '/^Pass_/!p' "$work/pass.txt" | paste -s -d' ')."
        echo "  Debian's libbenchmark is built without NDEBUG and says so; that touches the"
        echo "  library's own loop, not the code measured."
        echo "- Idle: the Linux program with an entry that hands it"
        echo "  \`TOCKMERE_BENCH_SERVICE_URL\` (\`bench/bench_service_url.cpp\`) and the recording clock;"
        echo "  utime + stime from \`/proc/PID/stat\` over $idle_seconds s ($clk ticks a second), and the sum of"
        echo "  \`/proc/PID/task/*/schedstat\`; passes counted in the service's access log. The sliced"
        echo "  program is the same target built with \`-DTOCKMERE_LINUX_LOOP_WAIT=sliced\`, run after."
        echo "- Wake-ups: voluntary context switches, each a sleep that ended. Per pass: those of the"
        echo "  thread the click started (\`/proc/PID/task/TID/status\`) over the idle run, divided by"
        echo "  its passes. Per wait: \`getrusage(RUSAGE_THREAD)\` over the waits."
        echo "- Wait: \`WaitMilliseconds(800)\` on the main thread, handed a stop that never comes,"
        echo "  timed with \`steady_clock\`; CPU by \`CLOCK_THREAD_CPUTIME_ID\`. Both waits end by the tick"
        echo "  counter, which reads whole milliseconds, so one may end up to 1 ms before 800 ms of"
        echo "  \`steady_clock\` time: a least overshoot below 0 is that, not a fault."
        echo "- Start-up: fork to the X server's MapNotify of the top-level window named Tockmere"
        echo "  (no window manager), the product's Release build."
        if [ "$pass_goal" != met ]; then
            echo
            echo "**Per-pass goal missed.** The breakdown above shows the step that dominates; on a"
            echo "loaded shared machine rerun first. What would close it: fewer allocations per pass"
            echo "(the fields are copied into new texts, as the loop's contract asks)."
        fi
        if [ "$idle_goal" != met ] || [ "$wake_goal" != met ]; then
            echo
            echo "**Idle goal missed** ($on_share % and $on_share_ns % against 0.1 %; $(wq wake_ups_per_wait) wake-ups"
            echo "per wait against 3). The wait alone takes $(wq cpu_per_wait_us) µs of CPU per 800 ms"
            echo "($(awk -v c="$(wq cpu_per_wait_us)" 'BEGIN {printf "%.3f", 100 * c / 800e3}') % of a core); the window alone costs $off_share %, and a fetch's"
            echo "share follows from the fetch figures (one per pass). On a loaded shared machine,"
            echo "rerun first: the load average above is the one the run began with."
        fi
        if [ "$size_goal" != met ]; then
            echo
            echo "**Size goal missed.** What would close it: \`-Os\`, \`-ffunction-sections\` with"
            echo "\`--gc-sections\`, and a look at which static runtime parts are pulled in."
        fi
        echo
    } >"$out"
    performance_write_section "$doc" measurements "$out"
    rm -f "$out"
    write_fetch_section "$work/fetch.txt" "$when" "$load" "$rel_bin"
    log "wrote $doc"
}

# ---- the fetch --------------------------------------------------------------------------------

# Writes the document's fetch section from the output of bench_fetch.
write_fetch_section() {  # write_fetch_section <fetch.txt> <when> <load> <bin relative to root>
    local results=$1 when=$2 load=$3 rel_bin=$4
    local rounds ours_med ours_p99 curl_med curl_p99 fresh_med fresh_p99 ratio_med ratio_p99 goal
    rounds=$(value "$results" rounds)
    ours_med=$(value "$results" ours_median_us)
    ours_p99=$(value "$results" ours_p99_us)
    curl_med=$(value "$results" curl_median_us)
    curl_p99=$(value "$results" curl_p99_us)
    fresh_med=$(value "$results" fresh_multi_median_us)
    fresh_p99=$(value "$results" fresh_multi_p99_us)
    ratio_med=$(value "$results" ratio_median)
    ratio_p99=$(value "$results" ratio_p99)
    goal=$(awk -v r="$ratio_med" -v p="$ratio_p99" 'BEGIN {print (r <= 1.10 && p <= 1.10) ? "met" : "**missed**"}')
    local out
    out=$(mktemp)
    {
        echo "## Fetch"
        echo
        echo "Run on $when; $(machine); load average (1, 5, 15 minutes) at the start: $load."
        echo "Release build in \`$(realpath --relative-to="$root" "$build")\`, against the loopback time service"
        echo "(\`deploy/nginx/\` started by \`tests/support/start_time_service.sh\`). Written by"
        echo "\`scripts/bench.sh\` with the other measurements, or alone by \`scripts/bench.sh fetch\`."
        echo
        echo "| figure | value | goal | command |"
        echo "|---|---|---|---|"
        echo "| fetch, ours: median / p99 ($rounds fetches) | $ours_med / $ours_p99 µs | | \`$rel_bin/bench_fetch <url> $rounds\` |"
        echo "| fetch, plain libcurl loop: median / p99 | $curl_med / $curl_p99 µs | | same run, interleaved |"
        echo "| fetch, ours ÷ plain libcurl: median / p99 | $ratio_med / $ratio_p99 | at most 1.10: $goal | same run |"
        echo "| fetch, libcurl on fresh easy and multi handles each time: median / p99 | $fresh_med / $fresh_p99 µs | | same run, interleaved |"
        echo
        echo "- \`HttpGetBody\` and a plain libcurl loop (one easy handle, reused) making the same"
        echo "  HTTP/1.0 GET with the same headers (agent, \`Accept: */*\`, and the two no-cache headers"
        echo "  our client adds for \`INTERNET_FLAG_RELOAD\`), after 100 rounds of warm-up; each round"
        echo "  runs the contenders in a turning order, so the machine's load falls on all of them alike."
        echo "  A new connection each time for all of them: HTTP/1.0, and nginx closes. A third"
        echo "  contender drives the same request on fresh easy and multi handles each time, to show"
        echo "  what our layer's reuse of a session's idle handles saves. The p99 figures carry the"
        echo "  machine's load at the time (see the load average): the medians are the steadier"
        echo "  comparison."
        if [ "$goal" != met ]; then
            echo
            echo "**Fetch goal missed** (ours ${ratio_med}× plain libcurl at the median, ${ratio_p99}× at"
            echo "p99). Why: what the WinINet interface asks of our Linux layer (\`platform/posix/\`)"
            echo "beyond the plain loop: the URL canonicalised and then cracked with \`curl_url\`, the"
            echo "pooled easy handle reset and configured anew so that nothing carries over from the"
            echo "previous request, the transfer driven read by read through"
            echo "\`curl_multi_perform\`/\`curl_multi_poll\`, and the body copied through the layer's"
            echo "buffer into the caller's. The p99 figures move with the machine's load. What would"
            echo "close it: set the options that never change once per pooled handle rather than after"
            echo "every reset, and parse the URL once per fetch rather than twice."
            echo "In absolute terms the gap is $(awk -v o="$ours_med" -v b="$curl_med" 'BEGIN {printf "%.0f", o - b}') µs a pass, every 800 ms."
        fi
        echo
    } >"$out"
    performance_write_section "$doc" fetch "$out"
    rm -f "$out"
}

fetch_mode() {
    local work=$build/bench-fetch when load
    fresh_run "$work"
    build_release bench_fetch
    local bin=$build/bench/Release service=$work/time-service url
    start_service "$service"
    log "fetch beside plain libcurl ($fetch_rounds rounds)"
    "${run[@]}" "$bin/bench_fetch" "$url" "$fetch_rounds" >"$work/fetch.txt"
    stop_service "$service"
    write_fetch_section "$work/fetch.txt" "$when" "$load" "$(realpath --relative-to="$root" "$bin")"
    log "wrote $doc"
}

# The idle program's figures; the fuzzing runs and the clock simulation, each a mode of its own.
# shellcheck source=scripts/lib/bench-idle.sh
source "$root/scripts/lib/bench-idle.sh"
# shellcheck source=scripts/lib/bench-fuzz.sh
source "$root/scripts/lib/bench-fuzz.sh"
# shellcheck source=scripts/lib/bench-clock.sh
source "$root/scripts/lib/bench-clock.sh"

case $mode in
    _idle) shift; idle_inside "$@" ;;
    fuzz) fuzz_mode "${2:-600}" ;;
    fetch) fetch_mode ;;
    clock) clock_mode ;;
    measure) measure_mode; clock_mode ;;
    *) echo "usage: scripts/bench.sh [clock | fetch | fuzz [SECONDS]]" >&2; exit 2 ;;
esac
