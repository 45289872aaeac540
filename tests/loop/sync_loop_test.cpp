// SyncLoop against a scripted server: the clock request each page leads to, and the attempts
// against a host that refuses.
#include "sync/sync_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/recording_clock.h"
#include "tests/loop/loop_test_support.h"
#include "tests/support/scripted_http_server.h"

using namespace std::string_literals;

namespace {

constexpr char kOk[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
constexpr char kSixFields[] = "nyear=2017;nmonth=1;nday=5;nhrs=10;nmin=28;nsec=51;";
constexpr char kFifthJanuary[] = "2017-01-05 10:28:51.000 dow 4";
// What the platform is asked for when the page gives no date: 1 January 100, which it refuses.
constexpr char kRefusedDate[] = "0100-01-01 00:00:00.000 dow 5";

TEST(SyncLoopPages, EachPageLeadsToTheClockRequestItsFieldsMake) {
    const struct {
        const char* name;
        std::string head;
        std::string body;
        const char* expected;
    } cases[] = {
        {"six_fields_set_that_date_and_time", kOk, kSixFields, kFifthJanuary},
        {"another_order_amid_other_text_gives_the_same", kOk,
         "<html><p>nsec=51;</p>time: nhrs=10; nmin=28;<br>nday=5;nmonth=1; and nyear=2017;</html>",
         kFifthJanuary},
        {"an_error_status_is_read_like_the_time_page", "HTTP/1.0 500 Internal Server Error\r\n\r\n",
         kSixFields, kFifthJanuary},
        {"year_key_in_capitals_leaves_the_year_empty", kOk,
         "NYEAR=2017;nmonth=1;nday=5;nhrs=10;nmin=28;nsec=51;", kRefusedDate},
        {"blanks_around_the_year_go_into_the_text_and_fail_it", kOk,
         "nyear= 2017 ;nmonth=1;nday=5;nhrs=10;nmin=28;nsec=51;", kRefusedDate},
        {"zero_byte_before_nsec_ends_the_page_so_the_minute_starts", kOk,
         "nyear=2017;nmonth=1;nday=5;nhrs=10;nmin=28;\0nsec=51;"s, "2017-01-05 10:28:00.000 dow 4"},
        {"empty_page_gives_no_date", kOk, "", kRefusedDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFrontEndStandIns();
        SetIntervalText("20");
        ClearRecordedClockRequests();
        ScriptedHttpServer server(ScriptedAnswer(c.head, c.body));
        {
            LoopRun run(server.Url("/time15.asp"));
            // Two passes: the second shows that the loop goes on whatever the first made.
            ASSERT_TRUE(WaitUntil([] { return RecordedClockRequests().size() >= 2; },
                                  std::chrono::seconds(10)));
        }
        const std::vector<SYSTEMTIME> asked = RecordedClockRequests();
        for (const SYSTEMTIME& request : asked)
            EXPECT_EQ(Describe(request), c.expected);
        const std::vector<std::string> requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].rfind("GET /time15.asp HTTP/1.0\r\n", 0), 0u) << requests[0];
        EXPECT_EQ(IntervalReads(), 1);
    }
}

TEST(SyncLoopPages, AnUnreachableHostLeavesTheClockAloneAndIsTriedAgainAfterTheInterval) {
    ResetFrontEndStandIns();
    SetIntervalText("20");
    ClearRecordedClockRequests();
    const RefusingLoopbackPort refusing;
    {
        LoopRun run(refusing.Url("/time15.asp"));
        ASSERT_TRUE(WaitUntil([] { return RecordedClockRequests().size() >= 3; },
                              std::chrono::seconds(10)));
    }
    // Each attempt ends in the request that the platform refuses; none names a real date.
    for (const SYSTEMTIME& request : RecordedClockRequests())
        EXPECT_EQ(Describe(request), kRefusedDate);
}

}  // namespace
