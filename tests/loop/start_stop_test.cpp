// The start/stop control on the real threads: the caption and the thread click by click, stops in
// the middle of a silent fetch and of the interval read, a start while a stopped thread is still
// in its fetch, and the end of the program.
#include "app/start_stop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/fake/recording_clock.h"
#include "tests/loop/loop_test_support.h"
#include "tests/loop/time_pages.h"

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;
using std::chrono::milliseconds;
using std::chrono::seconds;

class StartStopTest : public testing::Test {
protected:
    void SetUp() override {
        ResetFrontEndStandIns();
        ClearRecordedClockRequests();
        ASSERT_EQ(WorkerThreadHandle, nullptr);
    }
    void TearDown() override {
        if (WorkerThreadHandle != nullptr)
            OnStartStopClicked(LoopWiring());
        HoldIntervalReads(false);
        EndSyncAtExit();
    }

    // Clicks and says how long the click took.
    static double Click() {
        const auto asked = LoopClock::now();
        OnStartStopClicked(LoopWiring());
        return Milliseconds(LoopClock::now() - asked).count();
    }
};

TEST_F(StartStopTest, FirstClickStartsSecondStopsAndTheThreadEndsThirdReadsTheIntervalAnew) {
    ScriptedHttpServer server(PageAtOnce());
    SetLoopServiceUrl(TimePageUrl(server));
    // A minute: a thread that ends or passes that come soon show the stop and the new interval,
    // with no figure that a busy machine could stretch past.
    SetIntervalText("60000");

    Click();
    EXPECT_EQ(Captions(), std::vector<TextValue>({kStopCaption}));
    ASSERT_NE(WorkerThreadHandle, nullptr);
    ASSERT_TRUE(WaitUntil([] { return RecordedClockRequests().size() == 1; }, seconds(10)));
    const DWORD first = LastIntervalReaderId();
    EXPECT_EQ(IntervalReads(), 1);
    EXPECT_FALSE(ThreadHasEnded(first));

    Click();  // the thread is in its minute's wait now
    EXPECT_EQ(Captions(), std::vector<TextValue>({kStopCaption, kStartCaption}));
    EXPECT_EQ(WorkerThreadHandle, nullptr);
    // Within a slice or so of the wait, far from its end.
    EXPECT_TRUE(WaitUntil([&] { return ThreadHasEnded(first); }, seconds(10)));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(RecordedClockRequests().size(), 1u);

    SetIntervalText("0");
    Click();
    EXPECT_EQ(Captions(), std::vector<TextValue>({kStopCaption, kStartCaption, kStopCaption}));
    ASSERT_NE(WorkerThreadHandle, nullptr);
    EXPECT_TRUE(WaitUntil([] { return IntervalReads() == 2; }, seconds(10)));
    // Interval 0 now: five more passes, where the old interval would have allowed none.
    EXPECT_TRUE(WaitUntil([&] { return server.RequestCount() >= 6; }, seconds(10)));
}

// The stop leaves the fetch alone: the thread stays in it until its answer comes, and then drops
// the answer, sets no clock and sends nothing more.
TEST_F(StartStopTest, AStopDuringASilentFetchReturnsAtOnceAndTheLateAnswerIsDropped) {
    ScriptedHttpServer server(PageOnRelease());
    SetLoopServiceUrl(TimePageUrl(server));
    SetIntervalText("0");

    Click();
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() == 1; }, seconds(10)));
    const DWORD worker = LastIntervalReaderId();

    const double click_ms = Click();
    RecordProperty("stop_click_ms", std::to_string(click_ms));
    // A click that waited for the fetch would wait until the release below, never before.
    EXPECT_LT(click_ms, 5000.0) << "the click waits for nothing of the fetch";
    EXPECT_FALSE(ThreadHasEnded(worker)) << "nothing but the answer ends the fetch";

    server.ReleaseStalls();  // a valid time page, after the stop
    EXPECT_TRUE(WaitUntil([&] { return RunAnswered(server, -1); }, seconds(10)));
    EXPECT_TRUE(WaitUntil([&] { return ThreadHasEnded(worker); }, seconds(10)));
    EXPECT_TRUE(RecordedClockRequests().empty());
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(StartStopTest, AStartRightAfterAStopRunsWhileTheStoppedThreadIsStillInItsFetch) {
    ScriptedHttpServer server(PageOnRelease());
    SetLoopServiceUrl(TimePageUrl(server));
    SetIntervalText("0");
    Click();
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() == 1; }, seconds(10)));
    const DWORD stopped = LastIntervalReaderId();
    Click();

    server.SetScript(PageAtOnce());
    Click();
    EXPECT_TRUE(WaitUntil([] { return RecordedClockRequests().size() >= 3; }, seconds(10)));
    EXPECT_FALSE(ThreadHasEnded(stopped));
    server.ReleaseStalls();
    EXPECT_TRUE(WaitUntil([&] { return ThreadHasEnded(stopped); }, seconds(10)));
    Click();

    // Every clock request came from the new thread's pages; the stopped one's (request 0) from
    // none.
    const std::vector<SYSTEMTIME> asked = RecordedClockRequests();
    ASSERT_GE(asked.size(), 3u);
    for (const SYSTEMTIME& request : asked) {
        const auto index = RequestOfClockRequest(request);
        ASSERT_TRUE(index.has_value()) << Describe(request);
        EXPECT_GE(*index, 1u) << Describe(request);
    }
}

TEST_F(StartStopTest, AStopDuringTheIntervalReadEndsTheThreadBeforeItsFirstRequest) {
    ScriptedHttpServer server(PageAtOnce());
    SetLoopServiceUrl(TimePageUrl(server));
    HoldIntervalReads(true);

    Click();
    ASSERT_TRUE(WaitUntil([] { return IntervalReadsWaiting() == 1; }, seconds(10)));
    const DWORD worker = LastIntervalReaderId();
    Click();
    HoldIntervalReads(false);  // the read answers only now, after the stop

    // Once the thread has ended, no request of its can still come: the count is final.
    ASSERT_TRUE(WaitUntil([&] { return ThreadHasEnded(worker); }, seconds(10)));
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(RecordedClockRequests().empty());
}

TEST_F(StartStopTest, AtTheProgramsEndEveryThreadHasEndedAndTheCaptionIsLeftAsItIs) {
    // Answers held until the end, then sent late, within the grace: each thread is in a fetch at
    // its stop, however long a busy machine keeps this thread from its clicks.
    ScriptedHttpServer server(PageOnRelease(milliseconds(300)));
    SetLoopServiceUrl(TimePageUrl(server));

    // One thread stopped just before the end, one still running at the end.
    Click();
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() == 1; }, seconds(10)));
    const DWORD stopped = LastIntervalReaderId();
    Click();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() == 2; }, seconds(10)));
    const DWORD running = LastIntervalReaderId();

    server.ReleaseStalls();
    EXPECT_TRUE(EndSyncAtExit());
    // On Linux the system lists a thread for a moment after it has told its handle it ended.
    const auto gone = [&] { return ThreadHasEnded(stopped) && ThreadHasEnded(running); };
    EXPECT_TRUE(WaitUntil(gone, seconds(2)));
    EXPECT_EQ(WorkerThreadHandle, nullptr);
    EXPECT_EQ(Captions(), std::vector<TextValue>({kStopCaption, kStartCaption, kStopCaption}));
    EXPECT_TRUE(RecordedClockRequests().empty());
}

TEST_F(StartStopTest, AtTheProgramsEndAThreadStillInItsFetchAfterTheGraceIsReported) {
    ScriptedHttpServer server(PageOnRelease());
    SetLoopServiceUrl(TimePageUrl(server));
    Click();
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount() == 1; }, seconds(10)));
    const DWORD worker = LastIntervalReaderId();

    const auto asked = LoopClock::now();
    EXPECT_FALSE(EndSyncAtExit()) << "the caller must leave the session to the thread";
    const double took_ms = Milliseconds(LoopClock::now() - asked).count();
    EXPECT_GE(took_ms, 1900.0) << "the whole grace is given";
    EXPECT_LT(took_ms, 10000.0);
    EXPECT_EQ(WorkerThreadHandle, nullptr);

    // Once it is out, the next look finds nothing left.
    server.ReleaseStalls();
    EXPECT_TRUE(WaitUntil([&] { return ThreadHasEnded(worker); }, seconds(10)));
    EXPECT_TRUE(EndSyncAtExit());
    EXPECT_TRUE(RecordedClockRequests().empty());
}

}  // namespace
