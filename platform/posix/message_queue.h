// The Linux queue's one addition to the Win32 names: a wait on the calling thread's queue that a
// posted message or a stop ends, for the wait between passes (Windows' program slices instead).
#pragma once

#include <atomic>

#include "platform/posix/win32_names.h"

// Blocks the calling thread until its queue holds a message, `*stop` is true, or `dwMilliseconds`
// have passed on the monotonic clock; returns at once when one of the first two already holds.
// Takes nothing off the queue. `stop` may be null; whoever sets it calls WakeThreadMessageWaits
// afterwards, or the blocked thread sees it only at its time-out.
void WaitForThreadMessage(DWORD dwMilliseconds, const std::atomic<bool>* stop);

// Wakes every thread blocked in WaitForThreadMessage, so that each looks at its stop again.
void WakeThreadMessageWaits();
