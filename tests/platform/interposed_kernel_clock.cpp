// A recording clock_settime, a scripted clock_gettime and capget, in the C library's place.
#include "interposed_kernel_clock.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {
// One mutex guards the five values below; each interposed call and each setter takes it.
std::mutex guard;
// Each clock_settime call is appended in order, and a refused call is appended too, so a test sees
// the attempts as well as the successes.
std::vector<InterposedClockCall> calls;
int failure = 0;
std::optional<timespec> realtime;
bool clock_right = false;
}  // namespace

extern "C" int clock_settime(clockid_t clock, const timespec* when) noexcept {
    std::lock_guard lock(guard);
    calls.push_back({clock, *when});
    // The call is recorded before the failure is checked: an injected errno still leaves one
    // entry.
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
}

// GLib and the C++ runtime read their monotonic clocks through here too: those go to the kernel.
extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
    // Only CLOCK_REALTIME takes the lock; with no scripted reading it falls through to the kernel
    // like every other clock.
    if (clock == CLOCK_REALTIME) {
        std::lock_guard lock(guard);
        if (realtime) {
            *now = *realtime;
            return 0;
        }
    }
    return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}

extern "C" int capget(cap_user_header_t header, cap_user_data_t data) {
    std::lock_guard lock(guard);
    // The caller's requested version is overwritten. Version 3 uses two data entries, so the
    // caller must pass an array of at least two.
    header->version = _LINUX_CAPABILITY_VERSION_3;
    for (int i = 0; i < 2; ++i)
        data[i] = {};
    if (clock_right) {
        data[CAP_TO_INDEX(CAP_SYS_TIME)].effective = CAP_TO_MASK(CAP_SYS_TIME);
        data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted = CAP_TO_MASK(CAP_SYS_TIME);
    }
    return 0;
}

std::vector<InterposedClockCall> InterposedClockCalls() {
    std::lock_guard lock(guard);
    return calls;
}

void ClearInterposedClockCalls() {
    std::lock_guard lock(guard);
    calls.clear();
}

void SetInterposedClockError(int error) {
    std::lock_guard lock(guard);
    failure = error;
}

void SetInterposedRealtime(std::optional<timespec> now) {
    std::lock_guard lock(guard);
    realtime = now;
}

void SetInterposedClockRight(bool held) {
    std::lock_guard lock(guard);
    clock_right = held;
}
