# shellcheck shell=bash
# Sourced by scripts/bench.sh: each fuzz target run alone for a while from a
# copy of its corpus, written to the document's fuzzing section.
# The settings it reads (root, build, doc, run, jobs...) are set there.
# shellcheck disable=SC2154

fuzz_mode() {
    local seconds=${1:-600} out
    out=$(mktemp)
    cmake --preset fuzz -B "$fuzz_build" >/dev/null
    cmake --build "$fuzz_build" -j "$jobs" >/dev/null
    local work=$fuzz_build/bench-fuzz
    {
        echo "## Fuzzing"
        echo
        echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(machine). Each target alone, one after"
        echo "the other, for $seconds s, from a scratch copy of its starting corpus in \`tests/fuzz/corpus/\`"
        echo "(clang, libFuzzer with ASan and UBSan). Other work shares the machine, so the rates"
        echo "are what this run got, not what the targets can do:"
        echo
        echo "    <target> -max_total_time=$seconds -print_final_stats=1 \\"
        echo '        -artifact_prefix=<artifacts>/ <scratch corpus>'
        echo
        echo "| target | executions | exec/s | cov (edges) | ft (features) | corpus at start → end | crashes |"
        echo "|---|---|---|---|---|---|---|"
    } >"$out"
    local name
    for name in extract_fuzzer parse_date_time_fuzzer half_width_fuzzer text_to_int64_fuzzer; do
        local corpus=$work/$name/corpus artifacts=$work/$name/artifacts result=$work/$name/log
        rm -rf "${work:?}/$name"
        mkdir -p "$corpus" "$artifacts"
        cp "tests/fuzz/corpus/$name/"* "$corpus/"
        local seeds
        seeds=$(find "$corpus" -type f | wc -l)
        log "fuzzing $name for $seconds s"
        local status=0
        "${run[@]}" "$fuzz_build/tests/fuzz/$name" -max_total_time="$seconds" \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$result" 2>&1 ||
            status=$?
        local units rate done_line cov ft corp found
        units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$result" | tail -n 1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$result" | tail -n 1)
        done_line=$(grep -E '^#[0-9]+.*cov: ' "$result" | tail -n 1)
        cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$done_line")
        ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$done_line")
        corp=$(sed -E 's/.* corp: ([0-9]+)\/.*/\1/' <<<"$done_line")
        found=$(find "$artifacts" -type f | wc -l)
        [ "$status" -eq 0 ] || found="$found (exit $status, see $result)"
        echo "| $name | ${units:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | $seeds → ${corp:-?} | $found |" >>"$out"
    done
    echo >>"$out"
    echo "Crash, leak, timeout and out-of-memory inputs would be in \`<artifacts>\`" \
        "(\`$(realpath --relative-to="$root" "$work")/<target>/artifacts\`)." >>"$out"
    performance_write_section "$doc" fuzz "$out"
    rm -f "$out"
    log "wrote $doc"
}
