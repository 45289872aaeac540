// The front end's stand-ins for the loop tests, and the probes: threads, heap, recorded clock.
#include "tests/loop/loop_test_support.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/fake/recording_clock.h"
#include "sync/sync_loop.h"

#if defined(_WIN32)
#include <malloc.h>
#include <tlhelp32.h>
#else
#include <malloc.h>

#include <filesystem>
#include <string>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer's runtime; gcc ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// Tells HeapBytesInUse to take its figure from the sanitizer's runtime.
#define LOOP_TEST_SANITIZER_HEAP 1
#endif

namespace {

struct FrontEnd {
    std::mutex guard;
    std::condition_variable released;
    TextValue interval_text = "800";
    int reads = 0;
    DWORD last_reader = 0;
    bool hold = false;
    int waiting = 0;
    std::vector<TextValue> captions;
    TextValue url;
};

FrontEnd& Shared() {
    // Never destroyed: a stopped thread may still be on its way out when the program ends.
    static FrontEnd* front_end = new FrontEnd;
    return *front_end;
}

// Some runtimes start a helper thread of their own along with the program's first thread
// (ThreadSanitizer does); one thread made and ended before the first count keeps that out of it.
void SettleThreadRuntime() {
    // Runs once, on the first count, under the rules for a local static.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
}

}  // namespace

// Counts the read and records the reading thread. While hold is set, it waits on released for up
// to 5 s, then returns the text either way. waiting is raised for the length of that wait, so a
// test can see a read held there.
TextValue StandInIntervalText() {
    FrontEnd& f = Shared();
    std::unique_lock lock(f.guard);
    ++f.reads;
    f.last_reader = GetCurrentThreadId();
    ++f.waiting;
    f.released.wait_for(lock, std::chrono::seconds(5), [&] { return !f.hold; });
    --f.waiting;
    return f.interval_text;
}

namespace {

void RecordCaption(const TextValue& caption) {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    f.captions.push_back(caption);
}

}  // namespace

// The url is copied under the lock, so the wiring keeps its value at this call and not later
// changes from SetLoopServiceUrl.
StartStopWiring LoopWiring() {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    return {StandInIntervalText, RecordCaption, f.url};
}

// waiting is left alone. Readers still in the wait lower it themselves once hold is cleared and
// they are woken after the lock is released.
void ResetFrontEndStandIns() {
    FrontEnd& f = Shared();
    {
        std::lock_guard lock(f.guard);
        f.interval_text = "800";
        f.reads = 0;
        f.last_reader = 0;
        f.hold = false;
        // Swapped out rather than cleared, so that no capacity is left to show in a heap figure.
        std::vector<TextValue>().swap(f.captions);
        TextValue().swap(f.url);
    }
    f.released.notify_all();
}

void SetIntervalText(const TextValue& text) {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    f.interval_text = text;
}

int IntervalReads() {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    return f.reads;
}

DWORD LastIntervalReaderId() {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    return f.last_reader;
}

void HoldIntervalReads(bool hold) {
    FrontEnd& f = Shared();
    {
        std::lock_guard lock(f.guard);
        f.hold = hold;
    }
    // Woken after the lock is dropped, so held readers can take it at once.
    f.released.notify_all();
}

int IntervalReadsWaiting() {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    return f.waiting;
}

std::vector<TextValue> Captions() {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    return f.captions;
}

void SetLoopServiceUrl(const TextValue& url) {
    FrontEnd& f = Shared();
    std::lock_guard lock(f.guard);
    f.url = url;
}

// The condition is tried before the deadline is checked, so one that is already true returns true
// even with a limit of 0. It also gets another try after each sleep.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
    const auto deadline = LoopClock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (LoopClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

#if defined(_WIN32)

// Counts this process's threads in a system-wide snapshot, or returns -1 if no snapshot can be
// taken.
int LiveThreadCount() {
    SettleThreadRuntime();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self)
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// A thread that can no longer be opened is taken as ended; otherwise a zero wait tells whether it
// is signalled.
bool ThreadHasEnded(DWORD id) {
    const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (thread == nullptr)
        return true;
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

#else

// /proc/self/task has one entry per thread of this process; -1 if the directory cannot be listed.
int LiveThreadCount() {
    SettleThreadRuntime();
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

// The thread's entry under /proc/self/task is gone once it has ended, and a failed check also
// counts as ended.
bool ThreadHasEnded(DWORD id) {
    std::error_code error;
    return !std::filesystem::exists("/proc/self/task/" + std::to_string(id), error);
}

#endif

std::size_t HeapBytesInUse() {
#if defined(LOOP_TEST_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
    std::size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            used += entry._size;
    }
    return used;
#else
    // uordblks is the total space malloc counts as allocated.
    return mallinfo2().uordblks;
#endif
}

// Makes count clock requests for the recording clock to see, then clears what it recorded, so a
// test starts with no request on record.
void ReserveClockRecords(std::size_t count) {
    SYSTEMTIME refused{};  // 1 January 100: a date that no clock takes
    refused.wYear = 100;
    refused.wMonth = 1;
    refused.wDay = 1;
    refused.wDayOfWeek = 5;
    for (std::size_t i = 0; i < count; ++i)
        SetLocalTime(&refused);
    ClearRecordedClockRequests();
}

// Prints every field, day of week last; snprintf keeps the text within the 64 bytes.
std::string Describe(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear,
                  t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return text;
}
