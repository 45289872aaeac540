// Every allocation failing in turn: a fetch, and a whole pass of the loop, run once with the first
// allocation failing, once with the second, and so on until a run makes no allocation fail. Each
// ends without a crash or a leak, keeps the bytes read before the failure and sets the clock from
// no half-read page; the next fetch and the next pass work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fake/recording_clock.h"
#include "sync/http_get.h"
#include "sync/sync_loop.h"
#include "tests/loop/loop_test_support.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_process.h"

#if !defined(_WIN32)
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

using namespace std::chrono_literals;

// The loopback server must be reached directly, whatever proxy the calling shell names.
const bool kNoProxy = (UnsetProxyVariables(), true);

#if !defined(_WIN32)
// libcurl, under our HTTP client on Linux, takes its allocator from the program when the program
// starts it first: its allocations then join the count, and the chosen one fails as malloc
// would, with null.
void* CurlMalloc(std::size_t size) {
    return CountedAllocationFails() ? nullptr : std::malloc(size);
}
void CurlFree(void* memory) {
    std::free(memory);
}
void* CurlRealloc(void* memory, std::size_t size) {
    return CountedAllocationFails() ? nullptr : std::realloc(memory, size);
}
char* CurlStrdup(const char* text) {
    if (CountedAllocationFails())
        return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    void* copy = std::malloc(size);
    return copy != nullptr ? static_cast<char*>(std::memcpy(copy, text, size)) : nullptr;
}
void* CurlCalloc(std::size_t count, std::size_t size) {
    return CountedAllocationFails() ? nullptr : std::calloc(count, size);
}
// Before any fetch: a later start of libcurl by the client keeps this allocator.
const bool kCurlCounted = curl_global_init_mem(CURL_GLOBAL_DEFAULT, CurlMalloc, CurlFree,
                                               CurlRealloc, CurlStrdup, CurlCalloc) == CURLE_OK;
#else
const bool kCurlCounted = true;  // WinINet's memory comes from Windows' heap, out of reach
#endif

constexpr char kPage[] = "nyear=2017;nmonth=1;nday=5;nhrs=10;nmin=28;nsec=51;";
constexpr char kFifthJanuary[] = "2017-01-05 10:28:51.000 dow 4";
// What the platform is asked for when the page gives no date: 1 January 100, which it refuses.
constexpr char kRefusedDate[] = "0100-01-01 00:00:00.000 dow 5";
// Far beyond what a loopback fetch or pass takes, even under a sanitizer or Wine.
constexpr auto kLimit = 20s;
// A bound on the runs of one sweep, far above any fetch's allocations: a hook that stopped
// failing anything would otherwise never end the sweep.
constexpr std::size_t kMostRuns = 20000;

std::string TimePageAnswer() {
    return ScriptedHead("200 OK", "Content-Length: " + std::to_string(sizeof(kPage) - 1) + "\r\n") +
           kPage;
}

std::string AsText(const ByteBuffer& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kNoProxy);
        ASSERT_TRUE(kCurlCounted);
        CloseHttpSession();
    }
    void TearDown() override {
        StopCountingAllocations();
        SetClockCallObserver(nullptr);
        CloseHttpSession();
    }
};

TEST_F(AllocationFailureTest, EachAllocationOfAFetchFailingEndsItWithTheBytesReadBeforeIt) {
    struct Case {
        const char* name;
        HttpScript script;
        std::string body;
        bool read_in_parts;
    };
    // Long bodies: the failure also lands between reads, while the result grows, and while the
    // platform's side holds data back for the reads to come.
    const std::size_t kLongBody = 300000;
    const Case cases[] = {
        {"the time page", ScriptedAnswer(TimePageAnswer(), ""), kPage, false},
        {"a long body announced: reads of 102400", ScriptedGeneratedAnswer(kLongBody),
         PatternText(kLongBody), true},
        {"a long body unannounced: reads of 10240",
         ScriptedAnswer(ScriptedHead("200 OK", ""), PatternText(kLongBody)), PatternText(kLongBody),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        ASSERT_TRUE(server.Listening());
        const std::string url = server.Url("/time15.asp");
        bool kept_a_part = false;  // a failure after some reads kept what they brought
        std::size_t n = 1;
        for (; n <= kMostRuns; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            CloseHttpSession();  // the session's opening is part of the first fetch
            FailNthAllocationOnThisThread(n);
            const ByteBuffer bytes = HttpGetBody(url);
            StopCountingAllocations();
            const std::string body = AsText(bytes);
            const bool failed = ChosenAllocationFailed();

            ASSERT_LE(body.size(), c.body.size());
            EXPECT_TRUE(c.body.compare(0, body.size(), body) == 0)
                << "the result is not the bytes read before the failure";
            if (!failed) {
                EXPECT_EQ(body.size(), c.body.size()) << "a fetch with nothing failing";
                break;
            }
            kept_a_part = kept_a_part || (!body.empty() && body.size() < c.body.size());
            // The next fetch, on the session the failed one left, gets the whole body.
            const std::string next = AsText(HttpGetBody(url));
            EXPECT_TRUE(next == c.body) << "the next fetch got " << next.size() << " bytes";
            if (HasFailure())
                break;  // one run shows it; the rest would repeat it
        }
        EXPECT_LE(n, kMostRuns) << "the sweep never reached a run without a failure";
        if (c.read_in_parts) {
            EXPECT_TRUE(kept_a_part) << "no failure between reads kept the bytes read before it";
        }
        std::printf("%s: allocations 1 to %zu each failed in turn\n", c.name, n - 1);
    }
}

// The pass under test begins on the loop's thread, where the interval is read: its allocations
// are counted from there to its clock call.
std::atomic<std::size_t> pass_failure_at{0};
std::atomic<const ScriptedHttpServer*> pass_server{nullptr};
// Requests the server had received when the run's first clock call began; more than one means
// that the first pass ended without setting the clock.
std::atomic<std::size_t> requests_at_first_clock_call{0};

TextValue ArmingIntervalText() {
    FailNthAllocationOnThisThread(pass_failure_at.load());
    return "0";  // passes back to back; short enough to need no allocation
}

void EndOfThePass() {
    StopCountingAllocations();
    std::size_t none = 0;
    requests_at_first_clock_call.compare_exchange_strong(none, pass_server.load()->RequestCount());
}

bool SetTheDate() {
    for (const SYSTEMTIME& request : RecordedClockRequests()) {
        if (Describe(request) == kFifthJanuary)
            return true;
    }
    return false;
}

TEST_F(AllocationFailureTest, EachAllocationOfAPassFailingLeavesTheClockAloneAndTheLoopGoesOn) {
    ScriptedHttpServer server(ScriptedAnswer(TimePageAnswer(), ""));
    ASSERT_TRUE(server.Listening());
    pass_server = &server;
    SetClockCallObserver(EndOfThePass);
    int passes_ended_early = 0;  // runs whose first pass ended with no clock call at all
    std::size_t n = 1;
    for (; n <= kMostRuns; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        ClearRecordedClockRequests();
        pass_failure_at = n;
        requests_at_first_clock_call = 0;
        const std::size_t requests_before = server.RequestCount();
        {
            LoopRun run(server.Url("/time15.asp"), ArmingIntervalText);
            // The loop goes on after the failure, and a later pass sets the clock.
            EXPECT_TRUE(WaitUntil(SetTheDate, kLimit)) << "no pass set the clock after the failure";
        }
        const bool failed = ChosenAllocationFailed();
        // Only the page's date, or the refused one of an empty page: never one from part of it.
        for (const SYSTEMTIME& request : RecordedClockRequests()) {
            const std::string date = Describe(request);
            EXPECT_TRUE(date == kFifthJanuary || date == kRefusedDate)
                << "the clock was asked for " << date;
        }
        if (requests_at_first_clock_call.load() > requests_before + 1)
            ++passes_ended_early;
        if (!failed) {
            EXPECT_EQ(Describe(RecordedClockRequests().front()), kFifthJanuary);
            break;
        }
        if (HasFailure())
            break;
    }
    EXPECT_LE(n, kMostRuns) << "the sweep never reached a run without a failure";
    // A failure past the fetch leaves the pass by an exception: the loop must have caught it.
    EXPECT_GT(passes_ended_early, 0) << "no failure ended a pass before its clock call";
    std::printf(
        "a pass: allocations 1 to %zu each failed in turn, %d of them ended the pass "
        "before its clock call\n",
        n - 1, passes_ended_early);
}

}  // namespace
