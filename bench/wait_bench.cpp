// One wait's accuracy and cost: how far past the asked 800 ms each of 200 waits returns, the CPU
// and the wake-ups (voluntary context switches) of each, beside the bare 15 ms sleep of a slice.
// Built once per wait (bench_wait_queue, bench_wait_sliced), so the two run the same measurement.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/seam.h"
#include "wait/sliced_wait.h"
#include "wait/stop_signal.h"
#include "wait/wait.h"

namespace {

// CPU time of the calling thread, in microseconds.
double ThreadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The calling thread's voluntary context switches: each is a sleep that ended in a wake-up.
long ThreadWakeUps() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

int main(int argc, char** argv) {
    const int waits = argc > 1 ? std::atoi(argv[1]) : 200;
    const int duration = argc > 2 ? std::atoi(argv[2]) : 800;
    if (waits < 1) {
        std::fprintf(stderr, "waits must be at least 1\n");
        return 2;
    }
    // Handed a stop that never comes, as the loop hands its own.
    StopSignal stop;
    std::vector<double> overshoot;
    const double cpu_start = ThreadCpuMicroseconds();
    const long wake_start = ThreadWakeUps();
    for (int i = 0; i < waits; ++i) {
        const auto start = std::chrono::steady_clock::now();
        WaitMilliseconds(duration, &stop);
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        overshoot.push_back(elapsed - duration);
    }
    const double cpu_per_wait = (ThreadCpuMicroseconds() - cpu_start) / waits;
    const double wake_ups_per_wait = static_cast<double>(ThreadWakeUps() - wake_start) / waits;
    // The platform's Sleep alone, a slice's length: what each slice of the sliced wait is made of.
    const int sleeps = 200;
    const double sleep_start = ThreadCpuMicroseconds();
    for (int i = 0; i < sleeps; ++i)
        Sleep(kSliceMilliseconds);
    const double cpu_per_sleep = (ThreadCpuMicroseconds() - sleep_start) / sleeps;
    std::sort(overshoot.begin(), overshoot.end());
    const auto at = [&](double share) {
        return overshoot[static_cast<std::size_t>(share * static_cast<double>(waits - 1))];
    };
    std::printf("waits=%d\nduration_ms=%d\n", waits, duration);
    std::printf("min_overshoot_ms=%.3f\nmedian_overshoot_ms=%.3f\np90_overshoot_ms=%.3f\n",
                overshoot.front(), at(0.5), at(0.9));
    std::printf("worst_overshoot_ms=%.3f\n", overshoot.back());
    std::printf("cpu_per_wait_us=%.1f\ncpu_per_slice_sleep_us=%.1f\n", cpu_per_wait, cpu_per_sleep);
    std::printf("wake_ups_per_wait=%.2f\n", wake_ups_per_wait);
    return 0;
}
