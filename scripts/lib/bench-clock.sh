# shellcheck shell=bash
# Sourced by scripts/bench.sh: the simulation of the clock's error over passes,
# written to the document's clock section.
# The settings it reads (root, build, doc, run, jobs...) are set there.
# shellcheck disable=SC2154

# A simulation, not a timing: the Linux SetLocalTime against a simulated clock, beside a clock
# stepped on every pass.
clock_mode() {
    build_release bench_clock_steps
    local bin=$build/bench/Release rel_bin
    rel_bin=$(realpath --relative-to="$root" "$bin")
    # The simulation answers the clock calls itself; one taken from the C library could set the
    # machine's clock wherever the right were held.
    refuse_clock_setter "$bin/bench_clock_steps"
    # The Linux wait's median overshoot from the last measurements in this build folder, if any.
    local overshoot=5 measured=$build/bench-results/wait-queue.txt
    if [ -f "$measured" ] && [ -n "$(value "$measured" median_overshoot_ms)" ]; then
        overshoot=$(value "$measured" median_overshoot_ms)
    fi
    local out
    out=$(mktemp)
    {
        echo "## The clock's error over passes"
        echo
        echo "A simulation (\`scripts/bench.sh clock\`, which runs \`$rel_bin/bench_clock_steps $overshoot\`):"
        echo "the machine's clock starts 37.4 s fast or 2.6 s slow and is never read or set. Each"
        echo "pass asks for the page; the service, whose clock is right, makes it one transit"
        echo "later with its whole second; the answer arrives one transit after that and the clock"
        echo "request is made at once; then the wait of 800 ms, plus the $overshoot ms that such a wait took"
        echo "beyond 800 ms at the median in the measurements above. \"When it does not show the"
        echo "second\" is the Linux \`SetLocalTime\` itself (\`platform/posix/clock.cpp\`), whose"
        echo "kernel calls the program answers: it steps only a clock that reads before the"
        echo "requested second or 1.2 s (a second and 200 ms of transit) or more after it."
        echo "\"Every pass\" steps the clock to the requested second on every pass, as Windows'"
        echo "\`SetLocalTime\` does. Error is the clock minus the true time after that pass; each"
        echo "cell gives the mean over ten runs whose first request falls at .0, .1, … .9 of a"
        echo "second, and the least and greatest of them."
        echo
        "${run[@]}" "$bin/bench_clock_steps" "$overshoot"
        echo
        echo "A page of whole seconds cannot put the clock nearer than its transit: every step"
        echo "leaves the clock behind by the transit plus the part of a second that the page"
        echo "dropped. Stepping on every pass keeps that loss, up to a second, on every pass; the"
        echo "rule keeps the step that happened to land nearest, so with 1 ms of transit the clock"
        echo "settles within a few ms after a handful of steps. With 100 ms of transit it settles"
        echo "only as fast as the passes drift against the service's second, and the wait's"
        echo "overshoot sets that drift: the smaller it is, the longer the clock keeps the error of"
        echo "its first step, never nearer than 100 ms behind. Either way it makes a few steps"
        echo "in 100 passes where the other makes 100, each of which, through timedated, also"
        echo "writes the hardware clock and a journal line."
        echo
    } >"$out"
    performance_write_section "$doc" clock "$out"
    rm -f "$out"
    log "wrote $doc"
}
