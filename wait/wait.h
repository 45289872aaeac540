// The wait between two passes: declared once here, defined by each of the two waits in this
// folder (sliced_wait.cpp, queue_wait.cpp); wait/CMakeLists.txt picks the one a program links.
#pragma once

#include <cstdint>

#include "wait/stop_signal.h"

// Holds the calling thread for `duration` milliseconds while keeping its message queue drained.
// At 0 or below it gives up the time slice and drains the queue once (a negative duration waits
// like 0). Once `stop` is set it returns early, after draining the queue (none: never early).
void WaitMilliseconds(std::int32_t duration, const StopSignal* stop);
