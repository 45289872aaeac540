// The clock's error over passes at 800 ms, simulated: the Linux SetLocalTime, with the kernel's
// clock calls answered by a simulated clock, beside a clock that is stepped on every pass.
//   bench_clock_steps    prints a Markdown table
// The machine's clock is never read for the simulation and never set: this program defines
// clock_settime, clock_gettime and capget itself.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/seam.h"

namespace {

constexpr std::int64_t kNs = 1000000000;
constexpr std::int64_t kIntervalNs = 800 * 1000000LL;
// What a wait of 800 ms took beyond that on this machine: the first argument, in ms (the median
// overshoot of the Linux wait in the measurements of docs/performance.md; 5 without one). Without
// it, a pass with 100 ms each way would take exactly one second and meet the service's second at
// the same point on every pass.
std::int64_t wait_overshoot_ns = 5 * 1000000LL;
// A day far from any change of a zone's offset, in the machine's zone (read by localtime_r).
constexpr std::int64_t kStart = 1780000000;  // 2026-05-28
constexpr int kStartPhases = 10;             // first request at .0, .1, ... .9 of a second
constexpr int kPasses = 100;

// The simulated world: true time, and the error of the machine's clock against it.
bool simulating = false;
std::int64_t true_ns = 0;
std::int64_t error_ns = 0;
int steps = 0;

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
    if (clock == CLOCK_REALTIME && simulating) {
        const std::int64_t reading = true_ns + error_ns;
        *now = {static_cast<std::time_t>(reading / kNs), static_cast<long>(reading % kNs)};
        return 0;
    }
    return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

extern "C" int clock_settime(clockid_t, const timespec* when) noexcept {
    error_ns = static_cast<std::int64_t>(when->tv_sec) * kNs + when->tv_nsec - true_ns;
    ++steps;
    return 0;
}

extern "C" int capget(cap_user_header_t header, cap_user_data_t data) {
    header->version = _LINUX_CAPABILITY_VERSION_3;
    data[0] = data[1] = {};
    data[CAP_TO_INDEX(CAP_SYS_TIME)].effective = CAP_TO_MASK(CAP_SYS_TIME);
    return 0;
}

namespace {

// The local wall-clock time of a UTC second in the machine's zone, as the page would give it.
SYSTEMTIME PageTime(std::int64_t utc_seconds) {
    const auto t = static_cast<std::time_t>(utc_seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return {static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
            static_cast<WORD>(local.tm_wday),        static_cast<WORD>(local.tm_mday),
            static_cast<WORD>(local.tm_hour),        static_cast<WORD>(local.tm_min),
            static_cast<WORD>(local.tm_sec),         0};
}

struct Run {
    double error_after[3];  // seconds, after 5, 20 and 100 passes
    int steps;
};

// One run: a pass asks for the page, the service makes it transit later with its whole second
// (its clock is right), the answer arrives transit after that and the clock is set at once; then
// the wait. every_pass steps the clock on every pass, as Windows' SetLocalTime does.
Run Simulate(double start_error, std::int64_t transit_ns, int phase, bool every_pass) {
    true_ns = kStart * kNs + phase * kNs / kStartPhases;
    error_ns = std::llround(start_error * 1e9);
    steps = 0;
    Run run{};
    for (int pass = 1; pass <= kPasses; ++pass) {
        const std::int64_t page_second = (true_ns + transit_ns) / kNs;
        true_ns += 2 * transit_ns;
        if (every_pass) {
            error_ns = page_second * kNs - true_ns;
            ++steps;
        } else {
            const SYSTEMTIME t = PageTime(page_second);
            simulating = true;
            SetLocalTime(&t);
            simulating = false;
        }
        if (pass == 5)
            run.error_after[0] = static_cast<double>(error_ns) / 1e9;
        if (pass == 20)
            run.error_after[1] = static_cast<double>(error_ns) / 1e9;
        if (pass == 100)
            run.error_after[2] = static_cast<double>(error_ns) / 1e9;
        true_ns += kIntervalNs + wait_overshoot_ns;
    }
    run.steps = steps;
    return run;
}

void PrintRange(const std::vector<double>& values, const char* format) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    std::printf(" | ");
    std::printf(format, sum / static_cast<double>(values.size()));
    std::printf(" (");
    std::printf(format, *low);
    std::printf(" … ");
    std::printf(format, *high);
    std::printf(")");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        wait_overshoot_ns = std::llround(std::atof(argv[1]) * 1e6);
    // SetLocalTime asks the system's time service first, with the clock right too: no bus here,
    // so that the simulated clock is the one set, and never the machine's.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tockmere/system_bus_socket", 1);
    std::printf(
        "| start | transit | clock set | error after 5 passes | after 20 | after 100 | "
        "steps in 100 passes |\n|---|---|---|---|---|---|---|\n");
    for (double start : {37.4, -2.6}) {
        for (std::int64_t transit_ms : {1, 100}) {
            for (bool every_pass : {false, true}) {
                std::vector<double> after[3];
                std::vector<double> step_counts;
                for (int phase = 0; phase < kStartPhases; ++phase) {
                    const Run run = Simulate(start, transit_ms * 1000000, phase, every_pass);
                    for (int i = 0; i < 3; ++i)
                        after[i].push_back(run.error_after[i] * 1000);
                    step_counts.push_back(run.steps);
                }
                std::printf("| %s %.1f s | %lld ms | %s", start > 0 ? "fast" : "slow",
                            std::fabs(start), static_cast<long long>(transit_ms),
                            every_pass ? "every pass" : "when it does not show the second");
                for (const auto& values : after)
                    PrintRange(values, "%.0f ms");
                PrintRange(step_counts, "%.1f");
                std::printf(" |\n");
            }
        }
    }
    return 0;
}
