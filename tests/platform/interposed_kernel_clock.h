// Test programs that link this define clock_settime, clock_gettime and capget themselves, so the
// Linux SetLocalTime runs in full while the machine's clock is never touched and its reading and
// the clock right are what the test says.
#pragma once

#include <ctime>
#include <optional>
#include <vector>

struct InterposedClockCall {
    clockid_t clock;
    timespec when;
};

std::vector<InterposedClockCall> InterposedClockCalls();
void ClearInterposedClockCalls();
// errno to fail with from now on; 0 makes the call succeed.
void SetInterposedClockError(int error);

// What CLOCK_REALTIME reads from now on; nothing gives the machine's own reading. Every other
// clock always reads the machine's.
void SetInterposedRealtime(std::optional<timespec> now);

// Whether capget shows CAP_SYS_TIME in the effective set (false at start).
void SetInterposedClockRight(bool held);
