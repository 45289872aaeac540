// The scripted Sleep, GetTickCount and thread message queue with its wait: definitions that take
// the place of platform/posix's in a test program.
#include "platform/fake/scripted_wait_platform.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

namespace {

// A wait or pump that never ends would otherwise fill memory; stop the test program instead.
constexpr std::size_t kRunawayLimit = 1000000;

// All of the scripted platform's state in one object, so that a reset can replace it in one
// assignment; the record, the counter state, the script, the queue and both hooks all start over
// together.
struct Fake {
    std::vector<WaitCall> calls;
    TickScriptState state;
    TickScript ticks;
    std::deque<MSG> queue;
    std::function<void(const MSG&)> on_dispatch;
    std::function<void(DWORD)> on_sleep;
};

// A function-local static, built on first use; every fake call and every setter reaches the same
// instance through this function.
Fake& State() {
    static Fake fake;
    return fake;
}

// The counter used when no script is set: the milliseconds slept so far, cut to 32 bits. After
// 1500 ms of sleeps, for example, it reads 1500.
DWORD FollowSleeps(const TickScriptState& s) {
    return static_cast<DWORD>(s.slept_ms);
}

// The size is checked before the push, so the record never grows past kRunawayLimit entries, and
// the program aborts instead of running out of memory.
void Record(const WaitCall& call) {
    Fake& fake = State();
    if (fake.calls.size() >= kRunawayLimit) {
        std::fputs("scripted wait platform: runaway loop, over a million calls\n", stderr);
        std::abort();
    }
    fake.calls.push_back(call);
}

// Known messages get their short names, other messages below WM_USER print as their number, and
// higher messages print as an offset, so WM_USER + 3 becomes "USER+3".
std::string MessageName(UINT message) {
    switch (message) {
        case WM_NULL:
            return "NULL";
        case WM_QUIT:
            return "QUIT";
        case WM_KEYDOWN:
            return "KEYDOWN";
        case WM_KEYUP:
            return "KEYUP";
        case WM_CHAR:
            return "CHAR";
        default:
            break;
    }
    if (message < WM_USER)
        return std::to_string(message);
    std::string name = "USER+";
    name += std::to_string(message - WM_USER);
    return name;
}

// Appends e.g. "(KEYDOWN:65)"; built by appending, which also keeps g++ 12's -O3 -Wrestrict quiet.
void AppendMessage(std::string& line, const WaitCall& call) {
    line += '(';
    line += MessageName(call.message);
    if (call.wParam != 0) {
        line += ':';
        line += std::to_string(call.wParam);
    }
    line += ')';
}

}  // namespace

// The hooks and the tick script are dropped too, so GetTickCount goes back to following the
// sleeps.
void ResetScriptedWaitPlatform() {
    State() = Fake{};
}

// The reference tracks the live record. Later calls may grow the record and reallocate it, so a
// caller should copy the record before iterating over it while making more fake calls.
const std::vector<WaitCall>& RecordedWaitCalls() {
    return State().calls;
}

std::string DescribeWaitCalls(const std::vector<WaitCall>& calls) {
    std::string line;
    for (const WaitCall& call : calls) {
        if (!line.empty())
            line += ' ';
        switch (call.kind) {
            case WaitCallKind::kSleep:
                line += 'S';
                line += std::to_string(call.amount);
                break;
            case WaitCallKind::kGetTickCount:
                line += "T";
                break;
            case WaitCallKind::kPeekMessage:
                line += 'P';
                if (call.found)
                    AppendMessage(line, call);
                else
                    line += '-';
                break;
            case WaitCallKind::kDispatchMessage:
                line += 'D';
                AppendMessage(line, call);
                break;
            case WaitCallKind::kTranslateMessage:
                line += 'X';
                AppendMessage(line, call);
                break;
            case WaitCallKind::kMessageWait:
                line += 'W';
                line += std::to_string(call.amount);
                break;
        }
    }
    return line;
}

// Sleeps S15, S15, S15, then a wait W15 and a sleep S5, come out as "S15x3 W15 S5". A run
// continues only while both the letter and the count stay the same.
std::string DescribeSleeps(const std::vector<WaitCall>& calls) {
    std::string line;
    char letter = 'S';
    DWORD amount = 0;
    int run = 0;
    const auto flush = [&] {
        if (run == 0)
            return;
        if (!line.empty())
            line += ' ';
        line += letter + std::to_string(amount);
        if (run > 1)
            line += 'x' + std::to_string(run);
    };
    for (const WaitCall& call : calls) {
        if (call.kind != WaitCallKind::kSleep && call.kind != WaitCallKind::kMessageWait)
            continue;
        const char kind = call.kind == WaitCallKind::kSleep ? 'S' : 'W';
        if (run > 0 && call.amount == amount && kind == letter) {
            ++run;
            continue;
        }
        flush();
        letter = kind;
        amount = call.amount;
        run = 1;
    }
    // The last run is still pending when the loop ends, so it is flushed here.
    flush();
    return line;
}

void SetTickScript(TickScript script) {
    State().ticks = std::move(script);
}

void PostScriptedMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    State().queue.push_back(msg);
}

std::size_t ScriptedQueueLength() {
    return State().queue.size();
}

void SetDispatchHook(std::function<void(const MSG&)> hook) {
    State().on_dispatch = std::move(hook);
}

void SetSleepHook(std::function<void(DWORD)> hook) {
    State().on_sleep = std::move(hook);
}

void Sleep(DWORD dwMilliseconds) {
    Fake& fake = State();
    Record({.kind = WaitCallKind::kSleep, .amount = dwMilliseconds});
    fake.state.sleeps += 1;
    fake.state.slept_ms += dwMilliseconds;
    if (fake.on_sleep)
        fake.on_sleep(dwMilliseconds);
}

DWORD GetTickCount() {
    Fake& fake = State();
    // The script sees readings before this call is counted, so its first call sees 0.
    const DWORD reading = fake.ticks ? fake.ticks(fake.state) : FollowSleeps(fake.state);
    fake.state.readings += 1;
    Record({.kind = WaitCallKind::kGetTickCount, .amount = reading});
    return reading;
}

BOOL PeekMessageA(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    Fake& fake = State();
    WaitCall call{.kind = WaitCallKind::kPeekMessage,
                  .window = hWnd,
                  .filter_first = wMsgFilterMin,
                  .filter_last = wMsgFilterMax,
                  .remove = wRemoveMsg};
    // The fake ignores the filter: it records what was asked and hands out the queue in order.
    if (!fake.queue.empty()) {
        *lpMsg = fake.queue.front();
        // Without PM_REMOVE the message stays at the front, so the next peek hands out the same
        // one again.
        if ((wRemoveMsg & PM_REMOVE) != 0)
            fake.queue.pop_front();
        call.found = TRUE;
        call.message = lpMsg->message;
        call.wParam = lpMsg->wParam;
    }
    Record(call);
    return call.found;
}

LRESULT DispatchMessageA(const MSG* lpMsg) {
    Fake& fake = State();
    Record({.kind = WaitCallKind::kDispatchMessage,
            .message = lpMsg->message,
            .wParam = lpMsg->wParam});
    if (fake.on_dispatch)
        fake.on_dispatch(*lpMsg);
    return 0;
}

BOOL TranslateMessage(const MSG* lpMsg) {
    Record({.kind = WaitCallKind::kTranslateMessage,
            .message = lpMsg->message,
            .wParam = lpMsg->wParam});
    // The WM_CHAR is posted at the back of the queue, behind any messages already waiting, not
    // next in line.
    if (lpMsg->message == WM_KEYDOWN)
        PostScriptedMessage(WM_CHAR, lpMsg->wParam, lpMsg->lParam);
    return lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_KEYUP;
}

void WaitForThreadMessage(DWORD dwMilliseconds, const std::atomic<bool>* stop) {
    (void)stop;  // never blocks, so there is nothing for a stop to end
    Fake& fake = State();
    Record({.kind = WaitCallKind::kMessageWait, .amount = dwMilliseconds});
    // Only slept_ms moves here; the sleeps count does not, so a script that counts Sleep calls
    // sees no change from a wait on the queue.
    fake.state.slept_ms += dwMilliseconds;
    if (fake.on_sleep)
        fake.on_sleep(dwMilliseconds);
}

// Nothing to wake, since the fake wait returns at once.
void WakeThreadMessageWaits() {}
