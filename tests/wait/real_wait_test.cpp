// The wait, the pump and the stop on the real platform: natively on Linux, under Wine for Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/seam.h"
#include "wait/pump.h"
#include "wait/sliced_wait.h"
#include "wait/stop_signal.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

double MeasureWait(std::int32_t duration) {
    const auto start = Clock::now();
    WaitMilliseconds(duration, nullptr);
    return Milliseconds(Clock::now() - start).count();
}

TEST(RealWaitTest, EightHundredMillisecondsLastEightHundredAndFarLessThanTwice) {
    // The median of three: one wait on a busy two-core machine can be stretched by a neighbour.
    std::vector<double> lasted;
    for (int i = 0; i < 3; ++i)
        lasted.push_back(MeasureWait(800));
    std::sort(lasted.begin(), lasted.end());
    const double median = lasted[1];
    RecordProperty("median_ms", std::to_string(median));
    // The counter counts whole milliseconds: a start reading taken just before it ticks makes the
    // measured wait up to 1 ms shorter than the counter's 800.
    EXPECT_GE(median, 799.0);
    // The counter ends the wait: a busy machine stretches a slice (15 ms has been seen to take
    // 49), not the whole. Slices counted without the counter would take 53 such slices.
    EXPECT_LE(median, 1200.0);
}

TEST(RealWaitTest, ThePumpDrainsTheThreadsQueueQuitIncluded) {
    MSG msg{};
    // The first queue call gives the thread its queue; posts to a thread without one fail.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    const UINT posted[] = {WM_USER + 1, WM_QUIT, WM_USER + 2, WM_KEYDOWN, WM_USER + 3};
    for (const UINT message : posted) {
        SCOPED_TRACE(message);
        // A key message for 'A' (scan code 0x1E, repeat 1), whose character the pump also drains.
        const bool key = message == WM_KEYDOWN;
        ASSERT_NE(PostThreadMessageA(self, message, key ? 'A' : 0, key ? 0x001E0001 : 0), FALSE);
    }
    ASSERT_NE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE), FALSE);

    PumpPendingMessages();

    EXPECT_EQ(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE), FALSE)
        << "left in the queue: message " << msg.message;
}

TEST(RealWaitTest, AStopFromAnotherThreadEndsATenSecondWaitWithinASlice) {
    StopSignal signal;
    Clock::time_point ended;
    std::promise<void> waiting;
    std::thread waiter([&] {
        waiting.set_value();
        WaitMilliseconds(10000, &signal);
        ended = Clock::now();
    });
    // A stop that comes before the first slice ends the wait after it, just the same.
    waiting.get_future().wait();
    const auto asked = Clock::now();
    RequestStop(signal);
    waiter.join();
    const double after_ask = Milliseconds(ended - asked).count();
    RecordProperty("ended_after_ms", std::to_string(after_ask));
    // One slice is 15 ms; the rest is room for a busy machine, far below the 10 s asked for.
    EXPECT_LT(after_ask, 2000.0);
}

}  // namespace
