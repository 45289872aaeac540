// The stop signal: set once from any thread, read by the thread it was handed to.
#include "wait/stop_signal.h"

// Sequentially consistent, not just release: the store here and the wait's registration of its
// wake are each followed by a read of the other, and at least one side must see the other's
// write, or a wait could block on after the request. Acquire on reading still sees whatever the
// GUI thread wrote before asking.
void RequestStop(StopSignal& signal) {
    signal.requested.store(true);
    if (const auto wake = signal.wake.load(); wake != nullptr)
        wake();
}

bool StopRequested(const StopSignal* signal) {
    return signal != nullptr && signal->requested.load(std::memory_order_acquire);
}
