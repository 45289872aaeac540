// The Linux SetLocalTime without the clock right: it asks timedated on the system bus, with the
// exact SetTime arguments, never interactively, and every refusal is a quiet failure in bound.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "interposed_kernel_clock.h"
#include "machine_zone.h"
#include "platform/seam.h"
#include "private_system_bus.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The call's own bound is 2 s, far below the bus's default of 25 s; the rest is room for a busy
// machine.
constexpr milliseconds kWithinBound{10000};

class TimedatedClockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = new PrivateSystemBus;
        started_ = bus_->Start();
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        if (!InPrivateMountNamespace())
            GTEST_SKIP() << "needs root for a mount namespace";
        ASSERT_TRUE(started_) << "no private bus";
        ASSERT_TRUE(UseMachineZone("UTC"));
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
        SetInterposedClockRight(false);
        SetInterposedRealtime(std::nullopt);
        ClearInterposedClockCalls();
        ASSERT_TRUE(bus_->StartTimedated());
    }
    void TearDown() override {
        if (bus_ != nullptr)
            bus_->StopTimedated();
        // Whatever happened, this process never set the clock itself.
        EXPECT_TRUE(InterposedClockCalls().empty());
    }

    static PrivateSystemBus* bus_;
    static bool started_;
};

PrivateSystemBus* TimedatedClockTest::bus_ = nullptr;
bool TimedatedClockTest::started_ = false;

TEST_F(TimedatedClockTest, AsksForTheInstantOfTheMachinesZoneAbsoluteAndWithoutInteraction) {
    struct Case {
        const char* zone;
        SYSTEMTIME local;
        std::int64_t usec_utc;
    };
    const Case cases[] = {
        {"UTC", {2017, 5, 3, 3, 12, 34, 56, 789}, 1493814896789000},
        {"Asia/Shanghai", {2017, 1, 4, 5, 10, 28, 51, 0}, 1483583331000000},
        {"Europe/Berlin", {2021, 7, 4, 1, 12, 0, 0, 0}, 1625133600000000},
        {"America/New_York", {2021, 1, 5, 1, 12, 0, 0, 0}, 1609520400000000},
        {"UTC", {30827, 12, 0, 31, 23, 59, 59, 999}, 910670515199999000},  // the last of Windows
    };
    std::int64_t expected_count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_TRUE(UseMachineZone(c.zone));
        EXPECT_NE(SetLocalTime(&c.local), FALSE);
        const auto calls = bus_->SetTimeCalls();
        ASSERT_EQ(static_cast<std::int64_t>(calls.size()), ++expected_count);
        EXPECT_EQ(calls.back().usec_utc, c.usec_utc);
        EXPECT_FALSE(calls.back().relative);
        EXPECT_FALSE(calls.back().interactive);
    }
}

TEST_F(TimedatedClockTest, AClockThatShowsTheSecondAlreadyCostsNoCall) {
    SetInterposedRealtime(timespec{1493814896, 400000000});
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    EXPECT_NE(SetLocalTime(&t), FALSE);
    EXPECT_TRUE(bus_->SetTimeCalls().empty());
}

TEST_F(TimedatedClockTest, EveryRefusalIsAFailureWithinTheBound) {
    struct Case {
        const char* why;
        std::string set_up;  // "ntp", "stop", or a body for SetTime
        DWORD error;
    };
    const Case cases[] = {
        {"automatic synchronisation is on", "ntp", ERROR_BUSY},
        {"polkit says no", R"(raise dbus.exceptions.DBusException('denied',
    name='org.freedesktop.DBus.Error.AccessDenied'))",
         ERROR_PRIVILEGE_NOT_HELD},
        {"polkit would need a password", R"(raise dbus.exceptions.DBusException('password',
    name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired'))",
         ERROR_PRIVILEGE_NOT_HELD},
        {"no time service on the bus", "stop", ERROR_SERVICE_NOT_ACTIVE},
        {"a time service that never answers", "import time; time.sleep(60)", ERROR_TIMEOUT},
    };
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.set_up == "ntp")
            ASSERT_TRUE(bus_->SetNtp(true));
        else if (c.set_up == "stop")
            bus_->StopTimedated();
        else
            ASSERT_TRUE(bus_->SetTimeRuns(c.set_up));
        SetLastError(ERROR_SUCCESS);
        const auto start = steady_clock::now();
        EXPECT_EQ(SetLocalTime(&t), FALSE);
        const auto took = steady_clock::now() - start;
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_LT(took, kWithinBound);
        if (c.error == ERROR_TIMEOUT) {
            EXPECT_GE(took, milliseconds(1900));
        }
        bus_->StopTimedated();
        ASSERT_TRUE(bus_->StartTimedated());
    }
}

// Before any service is asked: a bus that is not there, and one that takes the connection and
// never says a word.
TEST_F(TimedatedClockTest, ABusThatCannotBeReachedIsAFailureWithinTheBound) {
    const std::string silent_path = bus_->Nowhere().substr(10) + "-silent";
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    silent_path.copy(where.sun_path, sizeof where.sun_path - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    struct Case {
        const char* why;
        std::string address;
        DWORD error;
    };
    const Case cases[] = {
        {"no bus at that address", bus_->Nowhere(), ERROR_SERVICE_NOT_ACTIVE},
        {"a bus that never answers", "unix:path=" + silent_path, ERROR_TIMEOUT},
    };
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
        const auto start = steady_clock::now();
        EXPECT_EQ(SetLocalTime(&t), FALSE);
        EXPECT_LT(steady_clock::now() - start, kWithinBound);
        EXPECT_EQ(GetLastError(), c.error);
    }
    close(silent);
    // The real bus again: the next request reaches the service as before.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
    EXPECT_NE(SetLocalTime(&t), FALSE);
    EXPECT_EQ(bus_->SetTimeCalls().size(), 1u);
}

// A restart of the system bus closes the connection kept for the next pass; the closed one must go
// with its socket and the eventfd of its main context, so that a long run across many restarts
// holds one connection's descriptors, not one set per restart.
TEST_F(TimedatedClockTest, ARestartOfTheBusLeavesNoDescriptorBehind) {
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    // Two requests after each restart: the first may still find the old connection open and see
    // it close; the second then surely makes the new one.
    const auto restart_and_ask = [&] {
        ASSERT_TRUE(bus_->RestartBus());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(SetLocalTime(&t), FALSE);
            EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);  // no timedated on the new bus
        }
    };
    for (int i = 0; i < 3; ++i)
        restart_and_ask();
    const auto before = open_descriptors();
    constexpr int kRestarts = 20;
    for (int i = 0; i < kRestarts; ++i)
        restart_and_ask();
    // A leak holds two descriptors per restart, 40 here; one spare for a connection that a
    // busy machine's bus thread has not let go of yet.
    EXPECT_LE(open_descriptors(), before + 1);
}

// With the clock right too, timedated is asked first, since it also writes the hardware clock; the
// process sets the clock itself only where no time service answers, and a refusal from one that
// answers stands.
TEST_F(TimedatedClockTest, WithTheRightTimedatedIsAskedFirstAndOnlySilenceLetsTheProcessSetIt) {
    struct Case {
        const char* why;
        std::string set_up;  // "ntp", "stop", "no bus", or a body for SetTime
        DWORD error;         // ERROR_SUCCESS where the request succeeds
        bool set_directly;
    };
    const Case cases[] = {
        {"timedated sets it", "", ERROR_SUCCESS, false},
        {"automatic synchronisation is on", "ntp", ERROR_BUSY, false},
        {"no time service on the bus", "stop", ERROR_SUCCESS, true},
        {"no system bus", "no bus", ERROR_SUCCESS, true},
        {"a time service that never answers", "import time; time.sleep(60)", ERROR_SUCCESS, true},
    };
    const SYSTEMTIME t{2017, 5, 3, 3, 12, 34, 56, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SetInterposedClockRight(true);
        ClearInterposedClockCalls();
        if (c.set_up == "ntp") {
            ASSERT_TRUE(bus_->SetNtp(true));
        } else if (c.set_up == "stop") {
            bus_->StopTimedated();
        } else if (c.set_up == "no bus") {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Nowhere().c_str(), 1);
        } else if (!c.set_up.empty()) {
            ASSERT_TRUE(bus_->SetTimeRuns(c.set_up));
        }
        SetLastError(ERROR_SUCCESS);
        const auto start = steady_clock::now();
        EXPECT_EQ(SetLocalTime(&t) != FALSE, c.error == ERROR_SUCCESS);
        const auto took = steady_clock::now() - start;
        EXPECT_LT(took, kWithinBound);
        EXPECT_EQ(GetLastError(), c.error);
        const auto direct = InterposedClockCalls();
        EXPECT_EQ(direct.size(), c.set_directly ? 1u : 0u);
        if (c.set_directly && !direct.empty()) {
            // The page's time aged while the service was asked; a silent one ages it by seconds.
            const auto aged =
                seconds(direct[0].when.tv_sec - 1493814896) + nanoseconds(direct[0].when.tv_nsec);
            EXPECT_GE(aged, nanoseconds(0));
            EXPECT_LE(aged, took);
            EXPECT_GE(aged, took - milliseconds(500));
        }
        // A service that answers was asked, whatever it answered (the silent one cannot be asked
        // what it was asked).
        if (c.set_up.empty() || c.set_up == "ntp") {
            EXPECT_EQ(bus_->SetTimeCalls().size(), 1u);
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
        bus_->StopTimedated();
        ASSERT_TRUE(bus_->StartTimedated());
    }
    SetInterposedClockRight(false);
    ClearInterposedClockCalls();  // checked above, row by row
}

}  // namespace
