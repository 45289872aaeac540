// The Linux thread message queue: per-thread queues, posts from other threads, peeking with
// and without removal, failures to post, and the characters of key messages.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/seam.h"

namespace {

// Makes the calling thread's queue, as its first queue call does, and empties it.
void FreshQueue() {
    // An unfiltered removing peek takes the oldest message each time and returns FALSE once the
    // queue is empty.
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
    }
}

// Message numbers in the order they were removed.
std::vector<UINT> DrainMessages() {
    std::vector<UINT> messages;
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE)
        messages.push_back(msg.message);
    return messages;
}

// A thread that has made its queue and waits to be told what to do next.
class QueueThread {
public:
    // Blocks until Run has made its queue and published its id, so a post to id() can succeed as
    // soon as the constructor returns.
    QueueThread() : thread_([this] { Run(); }) {
        std::unique_lock lock(guard_);
        changed_.wait(lock, [&] { return id_ != 0; });
    }
    // Finish must come before join: Run waits on finish_ and would never return without it.
    ~QueueThread() {
        Finish();
        thread_.join();
    }
    DWORD id() const { return id_; }
    // What the thread found in its queue when told to finish.
    std::vector<UINT> Finish() {
        // Safe to call twice, as a test and then the destructor do: the second call finds drained_
        // already set and returns found_ unchanged.
        std::unique_lock lock(guard_);
        finish_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return drained_; });
        return found_;
    }

private:
    void Run() {
        // The queue is made before id_ is published, so no other thread can post to this one
        // before it has a queue.
        FreshQueue();
        std::unique_lock lock(guard_);
        id_ = GetCurrentThreadId();
        changed_.notify_all();
        changed_.wait(lock, [&] { return finish_; });
        if (!drained_)
            found_ = DrainMessages();
        drained_ = true;
        changed_.notify_all();
    }
    std::mutex guard_;
    std::condition_variable changed_;
    DWORD id_ = 0;
    bool finish_ = false;
    bool drained_ = false;
    std::vector<UINT> found_;
    std::thread thread_;  // last: starts once the members above exist
};

// Two posters send 1000 messages each: the message number names the poster, wParam carries i and
// lParam carries -i, so a lost, repeated, reordered or torn message shows.
TEST(PosixMessageQueueTest, MessagesPostedFromOtherThreadsArriveWholeAndInOrder) {
    FreshQueue();
    const DWORD self = GetCurrentThreadId();
    constexpr int kPerPoster = 1000;
    const DWORD before = GetTickCount();
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 2; ++poster) {
        posters.emplace_back([=] {
            for (int i = 0; i < kPerPoster; ++i) {
                // A refused post is retried after yielding, so each i is sent exactly once.
                while (PostThreadMessageA(self, WM_USER + static_cast<UINT>(poster),
                                          static_cast<WPARAM>(i),
                                          static_cast<LPARAM>(-i)) == FALSE) {
                    std::this_thread::yield();
                }
            }
        });
    }
    // Drain while they post.
    int next[2] = {0, 0};
    MSG msg{};
    // Busy polling runs until both posters' counters reach 1000; next[] checks the order within
    // each poster.
    while (next[0] < kPerPoster || next[1] < kPerPoster) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) == FALSE)
            continue;
        // Any other message number would give an index outside next[], hence the assertion before
        // it is used.
        const int poster = static_cast<int>(msg.message - WM_USER);
        ASSERT_TRUE(poster == 0 || poster == 1) << msg.message;
        ASSERT_EQ(msg.wParam, static_cast<WPARAM>(next[poster]));
        ASSERT_EQ(msg.lParam, -static_cast<LPARAM>(next[poster]));
        ASSERT_EQ(msg.hwnd, nullptr);
        ++next[poster];
    }
    for (std::thread& t : posters)
        t.join();
    const DWORD after = GetTickCount();
    // msg.time holds the last message taken. With unsigned subtraction, a time before `before`
    // wraps to a huge difference and fails the check.
    EXPECT_LE(msg.time - before, after - before) << "time is the counter when it was posted";
    // All 2000 posts were taken, so nothing may remain.
    EXPECT_EQ(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE), FALSE);
}

TEST(PosixMessageQueueTest, EachThreadSeesOnlyItsOwnQueue) {
    FreshQueue();
    QueueThread other;
    ASSERT_NE(other.id(), GetCurrentThreadId());
    ASSERT_NE(PostThreadMessageA(other.id(), WM_USER + 1, 0, 0), FALSE);
    ASSERT_NE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 0, 0), FALSE);
    // The message posted to the other thread must not appear in this thread's queue.
    EXPECT_EQ(DrainMessages(), std::vector<UINT>{WM_USER + 2});
    EXPECT_EQ(other.Finish(), std::vector<UINT>{WM_USER + 1});
}

TEST(PosixMessageQueueTest, PeekTakesTheFirstMatchingMessageAndRemovesItOnlyWhenAsked) {
    struct Case {
        const char* why;
        HWND window;
        UINT first;
        UINT last;
        UINT remove;
        BOOL found;
        UINT message;
        std::vector<UINT> left;
    };
    // Posted in the order a, b, c with b numbered highest, so the range WM_USER+2 to WM_USER+3
    // picks c even though it came last.
    const UINT a = WM_USER + 1, b = WM_USER + 5, c = WM_USER + 2;
    // A handle value that was never made into a window.
    const HWND some_window = reinterpret_cast<HWND>(0x1234);
    const Case cases[] = {
        {"no filter, removing: the oldest goes", nullptr, 0, 0, PM_REMOVE, TRUE, a, {b, c}},
        {"no filter, not removing: the oldest stays",
         nullptr,
         0,
         0,
         PM_NOREMOVE,
         TRUE,
         a,
         {a, b, c}},
        {"a range takes the first message inside it",
         nullptr,
         WM_USER + 2,
         WM_USER + 3,
         PM_REMOVE,
         TRUE,
         c,
         {a, b}},
        {"a range with nothing inside finds nothing",
         nullptr,
         WM_USER + 6,
         WM_USER + 9,
         PM_REMOVE,
         FALSE,
         0,
         {a, b, c}},
        {"a window filter finds nothing: there are no windows here",
         some_window,
         0,
         0,
         PM_REMOVE,
         FALSE,
         0,
         {a, b, c}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        // Each row starts from an empty queue holding a fresh a, b and c.
        FreshQueue();
        for (const UINT m : {a, b, c}) {
            ASSERT_NE(PostThreadMessageA(GetCurrentThreadId(), m, 0, 0), FALSE);
        }
        MSG msg{};
        EXPECT_EQ(PeekMessageA(&msg, k.window, k.first, k.last, k.remove), k.found);
        if (k.found) {
            EXPECT_EQ(msg.message, k.message);
        }
        // What remains shows which message, if any, the peek removed.
        EXPECT_EQ(DrainMessages(), k.left);
    }
}

TEST(PosixMessageQueueTest, APostFailsForAThreadWithoutAQueueAndForAFullOne) {
    FreshQueue();
    // A live thread that has made no queue call.
    std::mutex guard;
    std::condition_variable changed;
    DWORD quiet_id = 0;
    bool release = false;
    // This thread makes no queue call and stays alive until it is released, so the post fails only
    // because it has no queue.
    std::thread quiet([&] {
        std::unique_lock lock(guard);
        quiet_id = GetCurrentThreadId();
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(guard);
        changed.wait(lock, [&] { return quiet_id != 0; });
    }
    // A thread that made its queue and has ended.
    DWORD ended_id = 0;
    // The join comes before the cases, so ended_id is set and the thread has ended.
    std::thread([&] {
        FreshQueue();
        ended_id = GetCurrentThreadId();
    }).join();

    struct Case {
        const char* why;
        DWORD thread;
        DWORD error;
    };
    const Case cases[] = {
        {"a thread that never used a queue", quiet_id, ERROR_INVALID_THREAD_ID},
        {"a thread that has ended: its queue went with it", ended_id, ERROR_INVALID_THREAD_ID},
        {"no thread has id 0", 0, ERROR_INVALID_THREAD_ID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Clearing the error first ensures the code checked afterwards comes from this post.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(PostThreadMessageA(c.thread, WM_USER, 0, 0), FALSE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    {
        // Releases the quiet thread so that the join below returns.
        std::lock_guard lock(guard);
        release = true;
    }
    changed.notify_all();
    quiet.join();

    // A queue that is never drained stops taking posts at the platform's limit of 10000.
    int accepted = 0;
    // The 20000 bound ends the loop even if no limit is ever reached.
    while (accepted < 20000 && PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0) != FALSE) {
        ++accepted;
    }
    // GetLastError now holds the error from the post that was refused.
    EXPECT_EQ(accepted, 10000);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    // Draining makes room for a post again; the last FreshQueue leaves the queue empty for later
    // tests on this thread.
    FreshQueue();
    EXPECT_NE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0), FALSE)
        << "drained: room again";
    FreshQueue();
}

// TranslateMessage posts WM_CHAR to the calling thread's own queue, where the peek below looks for
// it.
TEST(PosixMessageQueueTest, TranslationPostsTheCharacterOfACharacterKey) {
    struct Case {
        const char* why;
        UINT message;
        WPARAM key;
        BOOL result;
        WPARAM character;  // 0: nothing posted
    };
    const Case cases[] = {
        {"a letter, with no shift state: lower case", WM_KEYDOWN, 'A', TRUE, 'a'},
        {"a digit of the main row", WM_KEYDOWN, '7', TRUE, '7'},
        {"a digit of the number pad (VK_NUMPAD3)", WM_KEYDOWN, 0x63, TRUE, '3'},
        {"space", WM_KEYDOWN, 0x20, TRUE, ' '},
        {"return gives a carriage return", WM_KEYDOWN, 0x0D, TRUE, '\r'},
        {"backspace", WM_KEYDOWN, 0x08, TRUE, 0x08},
        {"escape", WM_KEYDOWN, 0x1B, TRUE, 0x1B},
        {"an arrow key (VK_LEFT) gives no character", WM_KEYDOWN, 0x25, TRUE, 0},
        {"a shift key gives no character", WM_KEYDOWN, 0x10, TRUE, 0},
        {"a key going up gives none", WM_KEYUP, 'A', TRUE, 0},
        {"not a key message", WM_USER, 'A', FALSE, 0},
        {"a character is not translated again", WM_CHAR, 'a', FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FreshQueue();
        MSG key{};
        key.message = c.message;
        key.wParam = c.key;
        key.lParam = 0x001E0001;  // scan code and repeat count, carried to the character
        // TRUE for any key-down or key-up message, even when no character results; FALSE for
        // anything else.
        EXPECT_EQ(TranslateMessage(&key), c.result);
        MSG posted{};
        const BOOL any = PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE);
        if (c.character == 0) {
            EXPECT_EQ(any, FALSE);
            continue;
        }
        ASSERT_NE(any, FALSE);
        EXPECT_EQ(posted.message, WM_CHAR);
        EXPECT_EQ(posted.wParam, c.character);
        EXPECT_EQ(posted.lParam, key.lParam);
        EXPECT_EQ(posted.hwnd, nullptr);
        // Exactly one message is posted for a character key.
        EXPECT_EQ(PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE), FALSE);
    }
}

}  // namespace
