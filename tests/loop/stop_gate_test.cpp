// The gate between a stop and the clock: a stop waits for a clock call under way, and once it has
// returned no clock call begins, even when the stop lands between the answer and the clock step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fake/recording_clock.h"
#include "sync/sync_loop.h"
#include "tests/loop/loop_test_support.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_process.h"

namespace {

using namespace std::chrono_literals;

// The loopback server must be reached directly, whatever proxy the calling shell names.
const bool kNoProxy = (UnsetProxyVariables(), true);

constexpr char kOk[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
constexpr char kSixFields[] = "nyear=2017;nmonth=1;nday=5;nhrs=10;nmin=28;nsec=51;";
// Far beyond what a loopback fetch takes, even under a sanitizer or Wine on a busy machine.
constexpr auto kLimit = 20s;
// How long a stop that should be waiting is watched: a stop that does not wait returns within
// microseconds, so this only needs to let the stopping thread run at all.
constexpr auto kWatch = 300ms;

// The loop's run; whatever a test leaves behind, its end lets held clock calls go before the run
// stops the loop and joins its thread.
class GatedLoop : public LoopRun {
public:
    explicit GatedLoop(const std::string& url) : LoopRun(url) {}
    ~GatedLoop() { HoldClockCalls(false); }
    GatedLoop(const GatedLoop&) = delete;
    GatedLoop& operator=(const GatedLoop&) = delete;
};

class StopGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kNoProxy);
        ResetFrontEndStandIns();
        SetIntervalText("0");  // passes back to back: nothing but the stop keeps the clock alone
        ClearRecordedClockRequests();
    }
    void TearDown() override { ClearRecordedClockRequests(); }
};

TEST_F(StopGateTest, AStopDuringAHeldClockCallWaitsForItToEndAndNoClockCallFollows) {
    ScriptedHttpServer server(ScriptedAnswer(kOk, kSixFields));
    ASSERT_TRUE(server.Listening());
    HoldClockCalls(true);
    GatedLoop loop(server.Url("/time15.asp"));
    ASSERT_TRUE(AwaitHeldClockCalls(1, kLimit));

    std::atomic<bool> returned{false};
    std::size_t calls_at_return = 0;
    int in_progress_at_return = -1;
    {
        std::jthread stopper([&] {
            StopSyncLoop(loop.stop);
            // Read the moment the stop is back, before anything else can happen on this thread.
            calls_at_return = RecordedClockRequests().size();
            in_progress_at_return = ClockCallsInProgress();
            returned = true;
        });
        std::this_thread::sleep_for(kWatch);
        EXPECT_FALSE(returned.load()) << "the stop returned while a clock call was under way";
        EXPECT_EQ(ClockCallsInProgress(), 1);
        HoldClockCalls(false);
    }  // the stopper is joined here
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(in_progress_at_return, 0)
        << "a clock call was still under way when the stop returned";
    // The gate is not fair: once the held call ends, the loop may set the clock again before the
    // stop takes the gate. Such calls come before the stop's return, which is all it promises.
    EXPECT_GE(calls_at_return, 1u);

    loop.Join();  // the stopped loop ends by itself
    EXPECT_EQ(RecordedClockRequests().size(), calls_at_return)
        << "a clock call began after the stop had returned";
}

TEST_F(StopGateTest, AStopUnderWayWhenTheAnswerArrivesKeepsThatAnswerFromTheClock) {
    ScriptedHttpServer server(ScriptedAnswer(kOk, kSixFields));
    ASSERT_TRUE(server.Listening());
    HoldIntervalReads(true);  // no fetch before the gate is taken
    GatedLoop loop(server.Url("/time15.asp"));
    {
        // The test takes the gate as a stop does, and keeps it while the first answer arrives,
        // is read and turned into a date: the loop comes to the clock step with a stop under way.
        std::unique_lock gate(loop.stop.gate);
        HoldIntervalReads(false);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<ServedRequest> served = server.Served();
                return !served.empty() && served[0].answered.has_value();
            },
            kLimit));
        // Ample time for the loop to read the closed answer and reach the gate.
        std::this_thread::sleep_for(kWatch);
        RequestStop(loop.stop.signal);
    }  // the stop is complete here
    loop.Join();
    EXPECT_TRUE(RecordedClockRequests().empty())
        << "the clock was set from an answer that arrived during the stop";
    EXPECT_EQ(server.RequestCount(), 1u) << "a request went out after the stop";
}

}  // namespace
