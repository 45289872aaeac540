// SyncLoop with its fetch, clock and wait scripted: the interval that each text of 编辑框1 gives,
// seen in what the wait between the first pass and the second asks of the platform.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/fake/recording_clock.h"
#include "platform/fake/scripted_wait_platform.h"
#include "platform/fake/scripted_wininet.h"
#include "sync/sync_loop.h"

namespace {

TextValue interval_text;

TextValue IntervalText() {
    return interval_text;
}

// Runs the loop on this thread, the text read as its interval, and stops it in its second wait;
// gives the sleeps and waits on the queue of the first. The Linux loop waits on its queue: 800 is
// one wait of 800, and 0 or less one Sleep(0).
std::string FirstWait(const TextValue& text) {
    interval_text = text;
    ScriptWinInet({});  // every fetch succeeds with an empty page
    ResetScriptedWaitPlatform();
    ClearRecordedClockRequests();
    SyncStop stop;
    std::size_t first_wait_calls = 0;
    bool stopped = false;
    SetSleepHook([&](DWORD) {
        if (stopped || RecordedClockRequests().size() < 2)
            return;
        first_wait_calls = RecordedWaitCalls().size() - 1;  // this sleep is the second wait's
        stopped = true;
        StopSyncLoop(stop);
    });
    SyncLoop(stop, "http://127.0.0.1/time15.asp", IntervalText);
    SetSleepHook(nullptr);
    if (!stopped)
        return "the loop ended before its second wait";
    std::vector<WaitCall> calls = RecordedWaitCalls();
    calls.resize(first_wait_calls);
    return DescribeSleeps(calls);
}

TEST(SyncLoopInterval, TheTextGivesItsNumberLowThirtyTwoBitsReadAsSigned) {
    const struct {
        const char* name;
        TextValue text;
        const char* sleeps;
    } cases[] = {
        {"plain_number", "800", "W800"},
        {"below_one_slice", "14", "W14"},
        {"two_leading_blanks", "  800", "W800"},
        {"unit_after_the_number", "800ms", "W800"},
        {"plus_sign", "+800", "W800"},
        {"full_width_digits", "\xA3\xB8\xA3\xB0\xA3\xB0", "W800"},  // ８００
        {"empty_text_is_zero", "", "S0"},
        {"no_digits_is_zero", "abc", "S0"},
        {"letters_before_the_digits_is_zero", "ms800", "S0"},
        {"negative_waits_like_zero", "-800", "S0"},
        {"above_32_bits_keeps_the_low_ones", "4294968096", "W800"},
        {"two_to_the_32_plus_16", "4294967312", "W16"},
        // Read as unsigned, these would be waits of weeks, or INFINITE.
        {"two_to_the_31_reads_as_the_smallest", "2147483648", "S0"},
        {"all_ones_reads_as_minus_one", "4294967295", "S0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstWait(c.text), c.sleeps);
    }
}

}  // namespace
