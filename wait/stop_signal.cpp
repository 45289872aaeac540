// The stop signal: set once from any thread, read by the thread it was handed to.
#include "wait/stop_signal.h"

// Release and acquire: whatever the GUI thread wrote before asking is seen by the thread that
// notices the request.
void RequestStop(StopSignal& signal) {
    signal.requested.store(true, std::memory_order_release);
}

bool StopRequested(const StopSignal* signal) {
    return signal != nullptr && signal->requested.load(std::memory_order_acquire);
}
