// The stop signal: how the GUI thread asks a synchronisation thread to end, at once and
// cooperatively, without forcing it out of a lock it may hold.
#pragma once

#include <atomic>

// One per synchronisation thread. The GUI thread sets it; the thread is handed it and looks at it
// before every request, before every clock call and whenever its wait wakes.
struct StopSignal {
    std::atomic<bool> requested{false};
    // How a request wakes a wait that blocks until woken, handed in by that wait; null for one
    // that looks at the signal on its own (the sliced wait, after every slice). Registering it
    // changes nothing that a reader of the signal sees, hence mutable.
    mutable std::atomic<void (*)()> wake{nullptr};
};

// Callable from any thread. Never cleared: a thread that was asked to stop stays asked.
void RequestStop(StopSignal& signal);

// Whether `signal` has been set; false for no signal at all.
bool StopRequested(const StopSignal* signal);
