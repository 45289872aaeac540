// SyncLoop: fetch, extract, set the clock, wait; and the stop that ends it from another thread.
#include "sync/sync_loop.h"

#include <exception>

#include "sync/conversions.h"
#include "sync/date_time.h"
#include "sync/extract.h"
#include "sync/http_get.h"
#include "wait/wait.h"

namespace {

// What the loop keeps from one pass to the next. Each value is replaced, and so released, only
// when its successor arrives, so memory stays flat however long the loop runs.
struct PassValues {
    TextValue slot;  // the page text, then the date-time text built from it
    TextValue year, month, day, hour, minute, second;
};

bool Stopped(const SyncStop& stop) {
    return stop.signal.requested.load();
}

// The interval the loop waits after each pass: the text's number, low 32 bits, read as signed
// (4294968096 is an interval of 800).
std::int32_t IntervalFromText(const TextValue& text) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(TextToInt64(text)));
}

std::int32_t ReadInterval(IntervalTextReader read_interval_text) {
    try {
        if (read_interval_text == nullptr)
            return 0;                                   // no box to read: the empty text
        return IntervalFromText(read_interval_text());  // the text goes once it is converted
    } catch (const std::exception&) {
        return 0;  // an unreadable text counts as the empty text
    }
}

// One pass up to and including the clock call; false when a stop came first, in which case the
// answer is dropped and the clock is left alone.
bool RunPass(SyncStop& stop, const TextValue& url, PassValues& values) {
    {
        const ByteBuffer page = HttpGetBody(url, &stop.signal);
        if (Stopped(stop))
            return false;  // an answer still in transit at the stop is discarded
        values.slot = BytesToText(page);
    }  // the buffer goes as soon as it has been converted

    // Every key is searched from the start of the page, bytes matched exactly.
    values.year = ExtractBetween(values.slot, "nyear=", ";", 0, false);
    values.month = ExtractBetween(values.slot, "nmonth=", ";", 0, false);
    values.day = ExtractBetween(values.slot, "nday=", ";", 0, false);
    values.hour = ExtractBetween(values.slot, "nhrs=", ";", 0, false);
    values.minute = ExtractBetween(values.slot, "nmin=", ";", 0, false);
    values.second = ExtractBetween(values.slot, "nsec=", ";", 0, false);
    values.slot = BuildDateTimeText(values.year, values.month, values.day, values.hour,
                                    values.minute, values.second);
    const DateTimeValue when = ParseDateTimeText(values.slot);

    // One step that a stop cannot split: either the clock is set before the stop returns, or the
    // stop is seen here and the clock is never set by this thread again.
    const std::lock_guard lock(stop.gate);
    if (Stopped(stop))
        return false;
    SetLocalClock(when);  // its result changes nothing: the next pass tries again
    return true;
}

}  // namespace

void SyncLoop(SyncStop& stop, const TextValue& url, IntervalTextReader read_interval_text) {
    if (Stopped(stop))
        return;  // stopped before it began: not even the interval is read
    const std::int32_t interval = ReadInterval(read_interval_text);

    PassValues values;
    while (!Stopped(stop)) {
        bool carry_on = true;
        try {
            carry_on = RunPass(stop, url, values);
        } catch (const std::exception&) {
            // Memory ran out within the pass: like a failed fetch, the clock is left alone and
            // the next pass tries again.
        }
        if (!carry_on)
            break;
        WaitMilliseconds(interval, &stop.signal);  // ends early on a stop
    }
}

void StopSyncLoop(SyncStop& stop) {
    // Waits only for a clock call under way; after this no clock call can begin. A fetch under
    // way is left to its own thread: it sends nothing more and its answer is dropped.
    const std::lock_guard lock(stop.gate);
    RequestStop(stop.signal);
}
