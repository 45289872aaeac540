// The Linux SetLocalTime with the clock right and no time service: the instant it sets, in the
// machine's zone and not the caller's, the steps it leaves out, and every request it refuses
// untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "interposed_kernel_clock.h"
#include "machine_zone.h"
#include "platform/seam.h"

namespace {

constexpr long kMillion = 1000000;

timespec At(std::int64_t seconds, long nanos = 0) {
    return {static_cast<std::time_t>(seconds), nanos};
}

class PosixClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearInterposedClockCalls();
        SetInterposedClockError(0);
        SetInterposedClockRight(true);
        SetInterposedRealtime(std::nullopt);
        // timedated is asked first, with the right too: no bus here, so the process sets the
        // clock itself, and no system bus of the machine is ever asked.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tockmere/system_bus_socket", 1);
        if (!UseMachineZone("UTC"))
            GTEST_SKIP() << "needs root for a mount namespace";
    }
    void TearDown() override { SetInterposedRealtime(std::nullopt); }

    // How far the instant set lies past the requested one.
    static std::chrono::nanoseconds AgedPast(const timespec& set, std::int64_t seconds,
                                             std::int64_t milliseconds) {
        return std::chrono::seconds(set.tv_sec - seconds) +
               std::chrono::nanoseconds(set.tv_nsec - milliseconds * 1000000);
    }

    // The one instant SetLocalTime set the clock to, or -1 when it set none.
    static std::int64_t SetSeconds() {
        const auto calls = InterposedClockCalls();
        return calls.size() == 1 ? static_cast<std::int64_t>(calls[0].when.tv_sec) : -1;
    }
};

TEST_F(PosixClockTest, SetsRealtimeClockToTheLocalTimeInUtc) {
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 789};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(SetLocalTime(&t), FALSE);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto calls = InterposedClockCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].clock, CLOCK_REALTIME);
    // The time spent finding no time service to ask is added: the page's time aged meanwhile.
    const auto aged = AgedPast(calls[0].when, 1493814896, 789);
    EXPECT_GE(aged.count(), 0);
    EXPECT_LE(aged, took);
}

// The process runs with TZ=Pacific/Kiritimati (UTC+14): only /etc/localtime may count.
TEST_F(PosixClockTest, FollowsTheMachinesZoneWhateverTzSays) {
    struct Case {
        const char* zone;
        SYSTEMTIME local;
        std::int64_t utc_seconds;
    };
    const Case cases[] = {
        {"UTC", {2017, 5, 3, 3, 12, 34, 56, 0}, 1493814896},
        {"Asia/Shanghai", {2017, 1, 4, 5, 10, 28, 51, 0}, 1483583331},   // UTC+8 all year
        {"Europe/Berlin", {2021, 7, 4, 1, 12, 0, 0, 0}, 1625133600},     // summer, UTC+2
        {"Europe/Berlin", {2021, 1, 5, 1, 12, 0, 0, 0}, 1609498800},     // winter, UTC+1
        {"America/New_York", {2021, 7, 4, 1, 12, 0, 0, 0}, 1625155200},  // summer, UTC-4
        {"America/New_York", {2021, 1, 5, 1, 12, 0, 0, 0}, 1609520400},  // winter, UTC-5
        {"Europe/Berlin", {2050, 7, 5, 1, 12, 0, 0, 0}, 2540282400},     // from the file's rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_TRUE(UseMachineZone(c.zone));
        ClearInterposedClockCalls();
        EXPECT_NE(SetLocalTime(&c.local), FALSE);
        EXPECT_EQ(SetSeconds(), c.utc_seconds);
    }
}

// The hour the clocks go back is shown twice: the reading nearest the machine's clock wins. The
// hour they go forward is never shown: it is read with the offset in force before the change.
TEST_F(PosixClockTest, ReadsTheChangeoverHoursAroundTheMachinesClock) {
    struct Case {
        const char* why;
        const char* zone;
        SYSTEMTIME local;
        std::int64_t now;
        std::int64_t utc_seconds;
    };
    const Case cases[] = {
        {"Berlin 02:30 before the clocks go back",
         "Europe/Berlin",
         {2021, 10, 0, 31, 2, 30, 0, 0},
         1635639000 /* 00:10 UTC, 02:10 CEST */,
         1635640200 /* 02:30 CEST */},
        {"Berlin 02:30 after the clocks go back",
         "Europe/Berlin",
         {2021, 10, 0, 31, 2, 30, 0, 0},
         1635643200 /* 01:20 UTC, 02:20 CET */,
         1635643800 /* 02:30 CET */},
        {"Berlin 02:30 in the spring gap",
         "Europe/Berlin",
         {2021, 3, 0, 28, 2, 30, 0, 0},
         1616893200 /* 01:00 UTC, the change */,
         1616895000 /* 03:30 CEST */},
        {"New York 01:30 before the clocks go back",
         "America/New_York",
         {2021, 11, 0, 7, 1, 30, 0, 0},
         1636261800 /* 05:10 UTC, 01:10 EDT */,
         1636263000 /* 01:30 EDT */},
        {"New York 01:30 after the clocks go back",
         "America/New_York",
         {2021, 11, 0, 7, 1, 30, 0, 0},
         1636266000 /* 06:20 UTC, 01:20 EST */,
         1636266600 /* 01:30 EST */},
        {"New York 02:30 in the spring gap",
         "America/New_York",
         {2021, 3, 0, 14, 2, 30, 0, 0},
         1615705200 /* 07:00 UTC, the change */,
         1615707000 /* 03:30 EDT */},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(UseMachineZone(c.zone));
        ClearInterposedClockCalls();
        SetInterposedRealtime(At(c.now));
        EXPECT_NE(SetLocalTime(&c.local), FALSE);
        EXPECT_EQ(SetSeconds(), c.utc_seconds);
    }
}

// A clock that already shows the page's second, read at the call, is left alone: from the
// requested instant to 1.2 s after it (a second of the page's precision and 200 ms of transit).
TEST_F(PosixClockTest, StepsOnlyAClockThatDoesNotShowTheRequestedSecond) {
    constexpr std::int64_t kRequested = 1609502400;  // 2021-01-01 12:00:00 UTC
    struct Case {
        const char* why;
        timespec now;
        WORD milliseconds;
        bool steps;
    };
    const Case cases[] = {
        {"a second slow", At(kRequested - 1), 0, true},
        {"a nanosecond slow", At(kRequested - 1, 999999999), 0, true},
        {"exactly at the instant", At(kRequested), 0, false},
        {"half a second into it", At(kRequested, 500 * kMillion), 0, false},
        {"a second on, within transit", At(kRequested + 1), 0, false},
        {"the last nanosecond of transit", At(kRequested + 1, 200 * kMillion - 1), 0, false},
        {"the allowance used up", At(kRequested + 1, 200 * kMillion), 0, true},
        {"37.4 s fast", At(kRequested + 37, 400 * kMillion), 0, true},
        {"short of requested milliseconds", At(kRequested, 499 * kMillion), 500, true},
        {"at the requested milliseconds", At(kRequested, 500 * kMillion), 500, false},
        {"past them by the allowance", At(kRequested + 1, 700 * kMillion), 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClearInterposedClockCalls();
        SetInterposedRealtime(c.now);
        const SYSTEMTIME t{2021, 1, 5, 1, 12, 0, 0, c.milliseconds};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(SetLocalTime(&t), FALSE);
        const auto took = std::chrono::steady_clock::now() - start;
        const auto calls = InterposedClockCalls();
        ASSERT_EQ(calls.size(), c.steps ? 1u : 0u);
        if (c.steps) {
            const auto aged = AgedPast(calls[0].when, kRequested, c.milliseconds);
            EXPECT_GE(aged.count(), 0);
            EXPECT_LE(aged, took);
        }
    }
}

TEST_F(PosixClockTest, RefusesWhatWindowsRefusesWithoutTouchingTheClock) {
    struct Case {
        const char* why;
        SYSTEMTIME t;
    };
    const Case cases[] = {
        {"year before 1601", {1600, 12, 0, 31, 0, 0, 0, 0}},
        {"year 100, the failure date", {100, 1, 5, 1, 0, 0, 0, 0}},
        {"year after 30827", {30828, 1, 0, 1, 0, 0, 0, 0}},
        {"month 0", {2017, 0, 0, 1, 0, 0, 0, 0}},
        {"month 13", {2017, 13, 0, 1, 0, 0, 0, 0}},
        {"day 0", {2017, 5, 0, 0, 0, 0, 0, 0}},
        {"day 32", {2017, 1, 0, 32, 0, 0, 0, 0}},
        {"31 April", {2017, 4, 0, 31, 0, 0, 0, 0}},
        {"29 February of a common year", {2017, 2, 0, 29, 0, 0, 0, 0}},
        {"29 February 1900, no leap year", {1900, 2, 0, 29, 0, 0, 0, 0}},
        {"hour 24", {2017, 5, 3, 3, 24, 0, 0, 0}},
        {"minute 60", {2017, 5, 3, 3, 12, 60, 0, 0}},
        {"second 60", {2017, 5, 3, 3, 12, 0, 60, 0}},
        {"millisecond 1000", {2017, 5, 3, 3, 12, 0, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(SetLocalTime(&c.t), FALSE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(InterposedClockCalls().empty());
    EXPECT_EQ(SetLocalTime(nullptr), FALSE);
}

TEST_F(PosixClockTest, AcceptsTheEdgesOfTheRangeAndIgnoresTheDayOfWeek) {
    const SYSTEMTIME accepted[] = {
        {2016, 2, 9, 29, 23, 59, 59, 999},  // a leap day, with a day of week out of range
        {2000, 2, 2, 29, 0, 0, 0, 0},       // 2000 is a leap year
        {30827, 12, 0, 31, 23, 59, 59, 999},
    };
    for (const SYSTEMTIME& t : accepted)
        EXPECT_NE(SetLocalTime(&t), FALSE);
    EXPECT_EQ(InterposedClockCalls().size(), 3u);
}

TEST_F(PosixClockTest, AKernelRefusalIsAFailureWithTheReason) {
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    SetInterposedClockError(EPERM);
    EXPECT_EQ(SetLocalTime(&t), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    SetInterposedClockError(EINVAL);  // before 1970, which Linux's clock cannot show
    const SYSTEMTIME early{1601, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(SetLocalTime(&early), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A zone file that cannot be read gives no guessed instant: the clock stays as it is.
TEST_F(PosixClockTest, AnUnreadableZoneFileLeavesTheClockAlone) {
    char path[] = "/tmp/tockmere-zone-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not a zone\n", 11), 11);
    close(fd);
    ASSERT_TRUE(UseMachineZone(path));
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    EXPECT_EQ(SetLocalTime(&t), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    EXPECT_TRUE(InterposedClockCalls().empty());
    UseMachineZone("UTC");
    std::remove(path);
}

}  // namespace
