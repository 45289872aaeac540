// The queue wait, Linux's wait between passes: one sleep to the end of the interval that a message
// (drained, then the wait goes on) or a stop (then it returns) cuts short.
#include "platform/seam.h"
#include "wait/pump.h"
#include "wait/wait.h"

void WaitMilliseconds(std::int32_t duration, const StopSignal* stop) {
    if (duration <= 0) {
        // As the sliced wait does: 0 gives up the time slice; a negative duration, which the
        // platform's unsigned counts cannot express, waits like 0.
        Sleep(0);
        PumpPendingMessages();
        return;
    }

    const std::atomic<bool>* requested = nullptr;
    if (stop != nullptr) {
        stop->wake.store(WakeThreadMessageWaits);  // from now on a request wakes this thread
        requested = &stop->requested;
    }
    // The one place where the signed duration meets the platform's unsigned counts: it is above 0
    // here. The elapsed time is the counter's difference modulo 2^32, right across its wrap for
    // any wait shorter than 49.7 days, which every 32-bit signed duration is.
    //
    // The queue's wait is timed on the monotonic clock, which stops while the machine is
    // suspended; the counter, which does not, decides the end. A wait that spans a suspend thus
    // sleeps out the rest of its monotonic time after the resume, where a slice ends within 15 ms.
    const DWORD total = static_cast<DWORD>(duration);
    const DWORD start = GetTickCount();
    DWORD elapsed = 0;
    while (elapsed < total) {
        WaitForThreadMessage(total - elapsed, requested);
        PumpPendingMessages();
        if (StopRequested(stop))
            return;
        elapsed = GetTickCount() - start;
    }
}
