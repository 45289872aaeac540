// Recording SetLocalTime: on Linux it replaces our own function; on Windows it takes the place of
// the import slot that kernel32's SetLocalTime would fill, so the real one is never linked.
#include "platform/fake/recording_clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex guard;
std::condition_variable changed;  // a call held or let go, or the hold lifted
std::vector<SYSTEMTIME> requests;
BOOL answer = TRUE;
bool hold = false;
int in_progress = 0;
int held = 0;
std::atomic<void (*)()> observer{nullptr};

// A forgotten hold ends by itself: a test fails instead of hanging.
constexpr std::chrono::minutes kLongestHold{1};

BOOL WINAPI RecordSetLocalTime(const SYSTEMTIME* lpSystemTime) {
    if (void (*const observe)() = observer.load(); observe != nullptr)
        observe();
    std::unique_lock lock(guard);
    if (lpSystemTime != nullptr)
        requests.push_back(*lpSystemTime);
    ++in_progress;
    if (hold) {
        ++held;
        changed.notify_all();
        changed.wait_for(lock, kLongestHold, [] { return !hold; });
        --held;
    }
    --in_progress;
    changed.notify_all();
    return answer;
}

}  // namespace

#if defined(_WIN32)
extern "C" {
// The name the compiler calls through for a dllimport function.
BOOL(WINAPI* __imp_SetLocalTime)(const SYSTEMTIME*) = RecordSetLocalTime;
}
#else
BOOL SetLocalTime(const SYSTEMTIME* lpSystemTime) {
    return RecordSetLocalTime(lpSystemTime);
}
#endif

std::vector<SYSTEMTIME> RecordedClockRequests() {
    std::lock_guard lock(guard);
    return requests;
}

void ClearRecordedClockRequests() {
    {
        std::lock_guard lock(guard);
        requests.clear();
        hold = false;
    }
    changed.notify_all();
}

void SetRecordedClockResult(BOOL result) {
    std::lock_guard lock(guard);
    answer = result;
}

void SetClockCallObserver(void (*observe)()) {
    observer = observe;
}

void HoldClockCalls(bool on) {
    {
        std::lock_guard lock(guard);
        hold = on;
    }
    changed.notify_all();
}

int ClockCallsInProgress() {
    std::lock_guard lock(guard);
    return in_progress;
}

bool AwaitHeldClockCalls(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(guard);
    return changed.wait_for(lock, limit, [&] { return held >= count; });
}
