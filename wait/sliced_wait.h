// The sliced wait: sleeps in 15 ms slices and drains the thread's queue after each.
#pragma once

#include <cstdint>

#include "wait/wait.h"

// The length of one slice, in milliseconds. Durations below it take a single sleep.
inline constexpr std::int32_t kSliceMilliseconds = 15;

// WaitMilliseconds (wait/wait.h), as this wait defines it: holds the calling thread for
// `duration` milliseconds, pumping its queue after every sleep. Below 15 ms: one sleep and one
// pump (a negative duration waits like 0). From 15 ms: slices of 15 ms until the tick counter
// shows the duration or the budget is used up, plus the remainder in the second case. Returns
// after the first pump that finds `stop` set (none: never early).
