// SyncLoop's pause between passes: from each clock call to the connection of the next request,
// as the scripted server records it; and the interval read once, at the start.
#include "sync/sync_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/fake/recording_clock.h"
#include "tests/loop/loop_test_support.h"
#include "tests/loop/time_pages.h"

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

// When each clock call began, oldest first. The loop waits right after its clock call, so the
// pause starts after this moment. The server's stamp of an answer cannot stand in for it: a client
// that has read an answer of announced length may begin its wait before the server's thread, put
// aside on a busy machine, gets round to stamping the answer.
std::mutex clock_calls_guard;
std::vector<LoopClock::time_point> clock_call_times;

void NoteClockCall() {
    const auto now = LoopClock::now();
    std::lock_guard lock(clock_calls_guard);
    clock_call_times.push_back(now);
}

void ForgetClockCalls() {
    ClearRecordedClockRequests();
    std::lock_guard lock(clock_calls_guard);
    clock_call_times.clear();
}

// From each clock call to the moment the connection of the next request came; the page of each
// clock request names the request that led to it.
std::vector<double> GapsBetween(const std::vector<ServedRequest>& requests) {
    const std::vector<SYSTEMTIME> asked = RecordedClockRequests();
    std::vector<LoopClock::time_point> began;
    {
        std::lock_guard lock(clock_calls_guard);
        began = clock_call_times;
    }
    std::vector<double> gaps;
    for (std::size_t i = 0; i < asked.size() && i < began.size(); ++i) {
        const auto index = RequestOfClockRequest(asked[i]);
        if (index && *index + 1 < requests.size())
            gaps.push_back(Milliseconds(requests[*index + 1].accepted - began[i]).count());
    }
    return gaps;
}

class SyncLoopTiming : public testing::Test {
protected:
    void SetUp() override {
        ForgetClockCalls();
        SetClockCallObserver(NoteClockCall);
    }
    void TearDown() override { SetClockCallObserver(nullptr); }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

// Collects `count` gaps of a loop that reads `text` as its interval.
std::vector<double> MeasureGaps(const TextValue& text, std::size_t count) {
    ResetFrontEndStandIns();
    ForgetClockCalls();
    SetIntervalText(text);
    ScriptedHttpServer server(PageAtOnce());
    {
        LoopRun run(TimePageUrl(server));
        EXPECT_TRUE(
            WaitUntil([&] { return server.RequestCount() > count; }, std::chrono::seconds(30)));
    }
    std::vector<ServedRequest> requests = server.Served();
    if (requests.size() > count + 1)
        requests.resize(count + 1);
    return GapsBetween(requests);
}

TEST_F(SyncLoopTiming, ThePauseFromOneClockCallToTheNextRequestIsTheInterval) {
    // Wide upper bounds for a busy two-core machine, where a 15 ms slice has taken 49: they still
    // tell a wait of the interval from one of twice it, and no wait from one of 800.
    const struct {
        const char* name;
        TextValue text;
        std::size_t gaps;
        double at_least_ms;
        double at_most_ms;
    } cases[] = {
        {"eight_hundred_waits_eight_hundred", "800", 3, 795.0, 1500.0},
        {"zero_runs_the_passes_back_to_back", "0", 9, 0.0, 400.0},
        {"negative_waits_no_longer_than_zero", "-800", 9, 0.0, 400.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> gaps = MeasureGaps(c.text, c.gaps);
        ASSERT_EQ(gaps.size(), c.gaps);
        const double median = Median(gaps);
        std::printf("interval %-4s: median gap %.1f ms (of %zu, from %.1f to %.1f)\n",
                    c.text.c_str(), median, gaps.size(),
                    *std::min_element(gaps.begin(), gaps.end()),
                    *std::max_element(gaps.begin(), gaps.end()));
        RecordProperty(std::string(c.name) + "_median_ms", std::to_string(median));
        EXPECT_GE(median, c.at_least_ms);
        EXPECT_LE(median, c.at_most_ms);
    }
}

TEST_F(SyncLoopTiming, EditingTheIntervalAfterTheStartChangesNothing) {
    ResetFrontEndStandIns();
    SetIntervalText("800");
    ScriptedHttpServer server(PageAtOnce());
    {
        LoopRun run(TimePageUrl(server));
        ASSERT_TRUE(
            WaitUntil([&] { return server.RequestCount() >= 1; }, std::chrono::seconds(10)));
        SetIntervalText("0");
        ASSERT_TRUE(
            WaitUntil([&] { return server.RequestCount() >= 3; }, std::chrono::seconds(10)));
    }
    std::vector<ServedRequest> requests = server.Served();
    requests.resize(3);
    const std::vector<double> gaps = GapsBetween(requests);
    ASSERT_EQ(gaps.size(), 2u);
    for (const double gap : gaps)
        EXPECT_GE(gap, 795.0);
    EXPECT_EQ(IntervalReads(), 1);
}

}  // namespace
