// The queue wait on our Linux queue: how long it lasts, a message drained while it goes on, a
// stop that ends it at once whenever it comes, and how seldom the waiting thread wakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/seam.h"
#include "wait/stop_signal.h"
#include "wait/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

double Since(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return Milliseconds(end - start).count();
}

// Makes the calling thread's queue, as its first queue call does, and empties it.
void FreshQueue() {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    }
}

// How many posts a queue that nobody drains takes before it refuses: found on this thread's own.
int PostsAnUndrainedQueueTakes() {
    FreshQueue();
    int taken = 0;
    while (taken < 1000000 && PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0) != FALSE)
        ++taken;
    FreshQueue();
    return taken;
}

// The calling thread's voluntary context switches so far: each is a sleep that ended in a wake-up.
long VoluntarySwitches() {
    std::ifstream status("/proc/self/task/" + std::to_string(gettid()) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

// A thread that makes its queue, says when its wait begins, waits and notes when it ended.
class Waiter {
public:
    Waiter(std::int32_t duration, const StopSignal* stop) {
        std::promise<void> ready;
        const auto started = ready.get_future();
        thread_ = std::thread([this, duration, stop, ready = std::move(ready)]() mutable {
            FreshQueue();
            id_ = GetCurrentThreadId();
            began_ = Clock::now();
            ready.set_value();
            WaitMilliseconds(duration, stop);
            ended_ = Clock::now();
        });
        started.wait();
    }
    ~Waiter() { Join(); }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    DWORD id() const { return id_; }
    Clock::time_point began() const { return began_; }
    Clock::time_point ended() const { return ended_; }  // after Join

private:
    DWORD id_ = 0;
    Clock::time_point began_;
    Clock::time_point ended_;
    std::thread thread_;  // last: starts once the members above exist
};

TEST(QueueWaitTest, LastsItsDurationAndNothingAtZeroOrBelow) {
    struct Case {
        const char* why;
        std::int32_t duration;
        // The counter reads whole milliseconds: a wait may end up to 1 ms before its duration.
        double at_least_ms;
        double at_most_ms;  // generous: a busy two-core machine stretches a wake-up, not a wait
    };
    const Case cases[] = {
        {"0 only gives up the time slice", 0, 0.0, 200.0},
        {"a negative duration waits like 0, not 49.7 days", -800, 0.0, 200.0},
        {"the most negative duration too", INT32_MIN, 0.0, 200.0},
        {"one slice's length", 15, 14.0, 300.0},
        {"the default interval", 800, 799.0, 1200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The median of three: one wait on a busy machine can be stretched by a neighbour.
        std::vector<double> lasted;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            WaitMilliseconds(c.duration, nullptr);
            lasted.push_back(Since(start));
        }
        std::sort(lasted.begin(), lasted.end());
        EXPECT_GE(lasted[1], c.at_least_ms);
        EXPECT_LE(lasted[1], c.at_most_ms);
    }
}

TEST(QueueWaitTest, AMessagePostedMidWaitIsDrainedThenTheWaitGoesOnToItsEnd) {
    const int limit = PostsAnUndrainedQueueTakes();
    ASSERT_GT(limit, 0);
    Waiter waiter(800, nullptr);
    // Enough posts to fill a queue that nobody drains before the wait ends.
    std::this_thread::sleep_until(waiter.began() + std::chrono::milliseconds(150));
    int refused = 0;
    for (int i = 0; i < limit; ++i)
        refused += PostThreadMessageA(waiter.id(), WM_USER, 0, 0) == FALSE ? 1 : 0;
    EXPECT_EQ(refused, 0);
    // Well before the wait's end, its queue has room again only if it was drained meanwhile.
    std::this_thread::sleep_until(waiter.began() + std::chrono::milliseconds(400));
    const auto checked = Clock::now();
    EXPECT_NE(PostThreadMessageA(waiter.id(), WM_USER + 1, 0, 0), FALSE)
        << "the messages posted during the wait were not drained while it went on";
    waiter.Join();
    EXPECT_GT(waiter.ended(), checked) << "the check came after the wait: it proves nothing";
    const double lasted = Since(waiter.began(), waiter.ended());
    // Less 1 ms: the counter, read again after the drain, shows whole milliseconds.
    EXPECT_GE(lasted, 799.0) << "the messages ended the wait early";
    EXPECT_LE(lasted, 1200.0);
}

TEST(QueueWaitTest, AStopEndsATenSecondWaitAtOnceWheneverItComes) {
    struct Case {
        const char* why;
        bool before;   // asked before the wait begins
        int after_ms;  // else this long after it began (0: at once, racing its start)
        int rounds;    // a race is run many times, so that a lost wake-up would show
    };
    const Case cases[] = {
        {"asked before the wait: it does not block", true, 0, 1},
        {"asked while it sleeps", false, 200, 3},
        {"asked as it begins, racing its first block", false, 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        double worst = 0.0;
        for (int round = 0; round < c.rounds; ++round) {
            StopSignal signal;
            Clock::time_point asked = Clock::now();
            if (c.before)
                RequestStop(signal);
            Waiter waiter(10000, &signal);
            if (!c.before) {
                std::this_thread::sleep_until(waiter.began() +
                                              std::chrono::milliseconds(c.after_ms));
                asked = Clock::now();
                RequestStop(signal);
            }
            waiter.Join();
            worst = std::max(worst, Since(asked, waiter.ended()));
            if (worst >= 500.0)
                break;  // one lost wake-up is enough; the rest would cost 10 s each
        }
        RecordProperty(std::string("worst_after_stop_ms_") + (c.before ? "before" : "during"),
                       std::to_string(worst));
        // Far below the 10 s asked for, with room for a busy machine's late wake-up.
        EXPECT_LT(worst, 500.0);
    }
}

TEST(QueueWaitTest, AnEightHundredMillisecondWaitWithNothingPostedWakesAtMostThreeTimes) {
    StopSignal signal;  // handed, as the loop hands its own
    FreshQueue();
    const long before = VoluntarySwitches();
    ASSERT_GE(before, 0) << "no voluntary_ctxt_switches in /proc/self/task/TID/status";
    const auto start = Clock::now();
    WaitMilliseconds(800, &signal);
    const double lasted = Since(start);
    const long woken = VoluntarySwitches() - before;
    RecordProperty("voluntary_switches", std::to_string(woken));
    // One sleep to the deadline; a slice of 15 ms would make it about 54.
    EXPECT_LE(woken, 3);
    EXPECT_GE(lasted, 799.0);
}

}  // namespace
