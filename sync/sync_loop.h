// The synchronisation loop, the whole life of its thread, and the stop that ends it.
#pragma once

#include <cstdint>
#include <mutex>

#include "sync/text_value.h"
#include "wait/stop_signal.h"

// Reads the current text of 编辑框1 as code page 936 bytes. Called once per thread, from the
// synchronisation thread: the window serves it from its own thread, and gives the empty text at
// once when it is gone.
using IntervalTextReader = TextValue (*)();

// What a stop from the GUI thread shares with a running loop. One per thread; shared with it,
// since the thread may still be on its way out when the next one starts.
struct SyncStop {
    StopSignal signal;  // seen before every request, before every clock call and by the wait
    std::mutex gate;    // held across "not stopped, so set the clock", and across the stop
};

// Reads the interval once with `read_interval_text`, then fetches `url`, extracts the six fields,
// sets the local clock and waits the interval, pass after pass, until `stop` is requested; then
// returns, having released everything it held.
void SyncLoop(SyncStop& stop, const TextValue& url, IntervalTextReader read_interval_text);

// Callable from any thread. Once it returns, the loop sends no further request and never sets the
// clock again: a fetch under way runs to its end under the platform's time-outs and its answer is
// discarded, and a wait under way ends (at once with Linux's queue wait, within one slice with the
// sliced wait). It touches nothing of the fetch and waits for nothing but a clock call already
// under way.
void StopSyncLoop(SyncStop& stop);
