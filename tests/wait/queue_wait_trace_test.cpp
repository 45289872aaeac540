// The queue wait against the scripted platform: what it asks of the counter, the queue's wait and
// the pump, in order, when nothing comes, when a message wakes it early, across the counter's
// wrap and its passage of 2^31, and when a stop comes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/fake/scripted_wait_platform.h"
#include "wait/stop_signal.h"
#include "wait/wait.h"

namespace {

// The counter's readings in turn, the last one repeated.
TickScript Readings(std::vector<DWORD> readings) {
    return [readings](const TickScriptState& s) {
        const auto at = static_cast<std::size_t>(s.readings);
        return at < readings.size() ? readings[at] : readings.back();
    };
}

TEST(QueueWaitTraceTest, WaitsOnTheQueueForWhatIsLeftUntilTheCounterShowsTheDuration) {
    struct Case {
        const char* why;
        std::int32_t duration;
        TickScript ticks;      // null: the counter follows the waits exactly
        int message_in_wait;   // 1-based: a message arrives during that wait on the queue; 0: none
        const char* expected;  // T a reading, Wn a wait on the queue, Sn a sleep, P- an empty peek
    };
    constexpr DWORD kBelow2To31 = 0x7FFFFF00;  // 256 ms before the counter passes 2^31
    constexpr DWORD kBelow2To32 = 0xFFFFFF00;  // 256 ms before it wraps to 0
    const Case cases[] = {
        {"0 gives up the time slice and drains once", 0, nullptr, 0, "S0 P-"},
        {"a negative duration waits like 0", -800, nullptr, 0, "S0 P-"},
        {"the most negative duration too", std::numeric_limits<std::int32_t>::min(), nullptr, 0,
         "S0 P-"},
        {"nothing comes: one wait of the whole duration, one drain", 800, nullptr, 0,
         "T W800 P- T"},
        {"1 ms is waited on the queue too, not slept", 1, nullptr, 0, "T W1 P- T"},
        {"woken by a message at 300 ms: drained, then the 500 left", 800,
         Readings({1000, 1300, 1800}), 1, "T W800 P(USER+1) D(USER+1) X(USER+1) P- T W500 P- T"},
        {"woken with nothing to drain and 1 ms left: waits that 1 ms", 800,
         Readings({1000, 1799, 1800}), 0, "T W800 P- T W1 P- T"},
        {"the counter wraps at 2^32 during the wait: still 800", 800,
         Readings({kBelow2To32, kBelow2To32 + 800}), 0, "T W800 P- T"},
        {"the counter passes 2^31 during the wait: no different", 800,
         Readings({kBelow2To31, kBelow2To31 + 800}), 0, "T W800 P- T"},
        {"the largest duration in one wait", std::numeric_limits<std::int32_t>::max(),
         Readings({0, 0x7FFFFFFF}), 0, "T W2147483647 P- T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ResetScriptedWaitPlatform();
        if (c.ticks)
            SetTickScript(c.ticks);
        int waits = 0;
        SetSleepHook([&](DWORD) {
            if (++waits == c.message_in_wait)
                PostScriptedMessage(WM_USER + 1);
        });
        WaitMilliseconds(c.duration, nullptr);
        EXPECT_EQ(DescribeWaitCalls(RecordedWaitCalls()), c.expected);
    }
}

TEST(QueueWaitTraceTest, AStopEndsTheWaitAfterTheDrainWithoutWaitingAgain) {
    struct Case {
        const char* why;
        bool asked_before;  // else asked during the first wait on the queue
        bool post_with_stop;
        const char* expected;
    };
    const Case cases[] = {
        {"asked during the wait: drains and returns", false, false, "T W800 P-"},
        {"what arrived with the stop is still drained", false, true,
         "T W800 P(USER+1) D(USER+1) X(USER+1) P-"},
        // The real queue's wait returns at once then; the script only records that it was asked.
        {"asked before the wait: the same, and nothing more", true, false, "T W800 P-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ResetScriptedWaitPlatform();
        SetTickScript(Readings({1000, 1300}));  // never the full 800: only the stop ends it
        StopSignal signal;
        if (c.asked_before)
            RequestStop(signal);
        SetSleepHook([&](DWORD) {
            RequestStop(signal);
            if (c.post_with_stop)
                PostScriptedMessage(WM_USER + 1);
        });
        WaitMilliseconds(800, &signal);
        EXPECT_EQ(DescribeWaitCalls(RecordedWaitCalls()), c.expected);
    }
}

}  // namespace
