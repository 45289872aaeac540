// Setting the clock through systemd-timedated, the system's time service, over the system bus.
#pragma once

#include <cstdint>

#include "platform/seam.h"

// Asks timedated to set CLOCK_REALTIME to usec_utc (microseconds since 1970), without any
// interaction: polkit decides. Returns ERROR_SUCCESS once timedated has set it, else the Win32
// error that fits the refusal. Bounded by about two seconds, the connection included.
DWORD AskTimedatedToSetTime(std::int64_t usec_utc);
