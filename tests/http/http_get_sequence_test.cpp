// HttpGetBody's WinINet calls, in order and with their arguments, against a scripted WinINet: the
// chunk sizes, the failure table, the bound on the body, the session's life and the stop.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/scripted_wininet.h"
#include "sync/http_get.h"
#include "tests/support/failing_allocation.h"

namespace {

using ::testing::ElementsAreArray;

// Every case fetches this url unless it names its own, and the expected call strings below spell
// it out.
const std::string kUrl = "http://tockmere-time/time15.asp";

// `buffer` is the size the fetch offers for the canonical url: 2084 on the first call, and
// whatever the fake then asks for on the retry.
std::string Canonicalize(DWORD buffer, const std::string& url = kUrl) {
    return "InternetCanonicalizeUrlA(" + url + ", " + std::to_string(buffer) + ", 0x20000000)";
}
std::string Crack(const std::string& url = kUrl) {
    return "InternetCrackUrlA(" + url + ", 0, 0)";
}
// This is the same agent string the loopback test expects to find in the request's User-Agent
// header.
const std::string kOpenSession =
    "InternetOpenA(Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0), 1, null, null, 0)";
const std::string kConnect =
    "InternetConnectA(session1, tockmere-time, 80, \"\", \"\", 3, 0, 0) = connection1";
// The size argument is computed from sizeof(INTERNET_PROXY_INFO) here, so the expected text
// matches whatever that size is on the build in use.
const std::string kProxy = "InternetSetOptionA(session1, 38, {0, null, null}, " +
                           std::to_string(sizeof(INTERNET_PROXY_INFO)) + ")";
const std::string kProxyUser = "InternetSetOptionA(connection1, 43, \"\", 1)";
const std::string kProxyPassword = "InternetSetOptionA(connection1, 44, \"\", 1)";
std::string OpenRequest(const std::string& path, const std::string& result) {
    return "HttpOpenRequestA(connection1, GET, " + path +
           ", HTTP/1.0, null, null, 0x84000000, 0) = " + result;
}
const std::string kSend = "HttpSendRequestA(request1, \"Accept: */*\\r\\n\\r\\n\", 15, null, 0)";
const std::string kQuery = "HttpQueryInfoA(request1, 5, 32)";
std::string Read(DWORD size) {
    return "InternetReadFile(request1, " + std::to_string(size) + ")";
}
// A fetch closes only its request and connection handles; the session stays open for the next
// fetch.
const std::string kCloseRequest = "InternetCloseHandle(request1)";
const std::string kCloseConnection = "InternetCloseHandle(connection1)";

using Calls = std::vector<std::string>;

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Everything up to an open request on the default url.
Calls UpToRequest(const std::string& path = "/time15.asp") {
    // These are the eight calls every fetch makes up to an open request. The proxy options are set
    // after connecting, with the first on the session and the two empty credentials on the
    // connection.
    return {Canonicalize(2084), Crack(),        kOpenSession + " = session1", kConnect, kProxy,
            kProxyUser,         kProxyPassword, OpenRequest(path, "request1")};
}

// The calls without the first `front` and the last `back` of them.
Calls Trimmed(const Calls& calls, std::size_t front, std::size_t back = 0) {
    // For example, Trimmed(UpToRequest(), 1) drops the first canonicalisation so a case can put
    // its own pair in front. `front` plus `back` must not exceed the number of calls.
    return Calls(calls.begin() + static_cast<std::ptrdiff_t>(front),
                 calls.end() - static_cast<std::ptrdiff_t>(back));
}

Calls ReadsOf(DWORD size, int count) {
    return Calls(static_cast<std::size_t>(count), Read(size));
}

// This is a successful read that delivers `count` copies of `fill`.
ScriptedRead Bytes(std::size_t count, char fill = 'x') {
    return {true, std::string(count, fill)};
}

std::string AsText(const ByteBuffer& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each test starts without a session, as the program does.
class HttpGetSequenceTest : public ::testing::Test {
protected:
    // Closing here means the first fetch of each test opens its own session, and the empty script
    // means no earlier test's behaviour carries over.
    void SetUp() override {
        CloseHttpSession();
        ScriptWinInet({});
    }
    // This lifts any allocation failure a case left set and closes the last fetch's session, so
    // the next test inherits neither.
    void TearDown() override {
        FailAllocationsOfAtLeast(0);
        CloseHttpSession();
    }
};

struct SequenceCase {
    const char* name;
    WinInetScript script;
    std::string url;
    Calls calls;
    std::string body;
};

// One fetch on a fresh session: the body it returns and the calls it makes.
void ExpectSequence(const SequenceCase& c) {
    // The session is closed before scripting, so each case's calls include InternetOpenA, as
    // UpToRequest lists them.
    SCOPED_TRACE(c.name);
    CloseHttpSession();
    ScriptWinInet(c.script);
    EXPECT_EQ(AsText(HttpGetBody(c.url)), c.body);
    EXPECT_THAT(RecordedWinInetCalls(), ElementsAreArray(c.calls));
}

// A nullopt length means the answer has no Content-Length header at all.
WinInetScript WithLength(std::optional<std::string> length, std::vector<ScriptedRead> reads) {
    WinInetScript script;
    script.content_length = std::move(length);
    script.reads = std::move(reads);
    return script;
}

// The script starts from its defaults, and the lambda changes only the fields a case needs.
template <typename Change>
WinInetScript Scripted(Change change) {
    WinInetScript script;
    change(script);
    return script;
}

// The cases pin down the chunk rule. An announced length L below 102400 gives reads of L+1, so
// "500" gives 501 and "102399" gives 102400. A length of 0, a negative or non-numeric value, or no
// header at all gives 10240. Anything at or above 102400, even past 64 bits, gives 102400. Each
// case expects one more read than it scripts, and that empty read ends the body.
TEST_F(HttpGetSequenceTest, ChunkSizeFollowsTheAnnouncedLength) {
    const Calls head = Join({UpToRequest(), {kSend, kQuery}});
    const Calls tail = {kCloseRequest, kCloseConnection};
    const SequenceCase cases[] = {
        {"500 announced: one read of 501, then the end", WithLength("500", {Bytes(500)}), kUrl,
         Join({head, ReadsOf(501, 2), tail}), std::string(500, 'x')},
        {"no length: reads of 10240", WithLength(std::nullopt, {Bytes(10240), Bytes(100)}), kUrl,
         Join({head, ReadsOf(10240, 3), tail}), std::string(10340, 'x')},
        {"length 0: reads of 10240", WithLength("0", {Bytes(7)}), kUrl,
         Join({head, ReadsOf(10240, 2), tail}), std::string(7, 'x')},
        {"negative length: reads of 10240", WithLength("-5", {Bytes(7)}), kUrl,
         Join({head, ReadsOf(10240, 2), tail}), std::string(7, 'x')},
        {"not a number: reads of 10240", WithLength("many", {Bytes(7)}), kUrl,
         Join({head, ReadsOf(10240, 2), tail}), std::string(7, 'x')},
        {"blanks and a plus sign before the digits", WithLength(" \t+500", {Bytes(500)}), kUrl,
         Join({head, ReadsOf(501, 2), tail}), std::string(500, 'x')},
        {"102399 still fits one read of 102400", WithLength("102399", {Bytes(102399)}), kUrl,
         Join({head, ReadsOf(102400, 2), tail}), std::string(102399, 'x')},
        {"200000 capped at 102400", WithLength("200000", {Bytes(102400), Bytes(97600, 'y')}), kUrl,
         Join({head, ReadsOf(102400, 3), tail}),
         std::string(102400, 'x') + std::string(97600, 'y')},
        {"a length too big for 64 bits is capped, not wrapped",
         WithLength("99999999999999999999999", {Bytes(3)}), kUrl,
         Join({head, ReadsOf(102400, 2), tail}), std::string(3, 'x')},
        {"more than announced is read to the end", WithLength("2", {Bytes(2), Bytes(5, 'y')}), kUrl,
         Join({head, ReadsOf(3, 3), tail}), "xxyyy"},
    };
    // Each case begins on a fresh session inside ExpectSequence.
    for (const SequenceCase& c : cases)
        ExpectSequence(c);
}

// The cases show the rule: handles close in reverse order of opening (request, then connection),
// nothing that never opened is closed, and any bytes read before a failure are returned.
TEST_F(HttpGetSequenceTest, EveryFailureClosesWhatIsOpenAndReturnsWhatWasRead) {
    const std::string fragment_url = "http://tockmere-time/time15.asp?a=1#part";
    const SequenceCase cases[] = {
        {"empty url: no call at all", {}, "", {}, ""},
        {"url cannot be canonicalised",
         Scripted([](auto& s) { s.canonicalize_fails = true; }),
         kUrl,
         {Canonicalize(2084)},
         ""},
        {"canonical url asks for a larger buffer", Scripted([](auto& s) {
             // The first canonicalisation, offered 2084 bytes, asks for 5000, so it is called
             // again with 5000. After that the fetch goes on as usual, with "1" giving reads of 2.
             s.canonical_size_asked = 5000;
             s.content_length = "1";
             s.reads = {Bytes(1)};
         }),
         kUrl,
         Join({{Canonicalize(2084), Canonicalize(5000)},
               Trimmed(UpToRequest(), 1),
               {kSend, kQuery, Read(2), Read(2), kCloseRequest, kCloseConnection}}),
         "x"},
        {"url cannot be cracked",
         Scripted([](auto& s) { s.crack_fails = true; }),
         kUrl,
         {Canonicalize(2084), Crack()},
         ""},
        {"no session handle: nothing to close",
         Scripted([](auto& s) { s.open_failures = 1; }),
         kUrl,
         {Canonicalize(2084), Crack(), kOpenSession + " = null"},
         ""},
        {"no connection: nothing to close",
         Scripted([](auto& s) { s.connect_fails = true; }),
         kUrl,
         {Canonicalize(2084), Crack(), kOpenSession + " = session1",
          "InternetConnectA(session1, tockmere-time, 80, \"\", \"\", 3, 0, 0) = null"},
         ""},
        {"request cannot be opened: the connection is closed",
         Scripted([](auto& s) { s.open_request_fails = true; }), kUrl,
         Join({Trimmed(UpToRequest(), 0, 1),
               {OpenRequest("/time15.asp", "null"), kCloseConnection}}),
         ""},
        {"sending fails: request, then connection", Scripted([](auto& s) { s.send_fails = true; }),
         kUrl, Join({UpToRequest(), {kSend, kCloseRequest, kCloseConnection}}), ""},
        {"reading breaks off: the bytes read until then",
         WithLength("1000", {Bytes(300), {false, ""}}), kUrl,
         Join(
             {UpToRequest(), {kSend, kQuery}, ReadsOf(1001, 2), {kCloseRequest, kCloseConnection}}),
         std::string(300, 'x')},
        {"the path stops before the fragment", WithLength("1", {Bytes(1)}), fragment_url,
         Join({{Canonicalize(2084, fragment_url), Crack(fragment_url)},
               Trimmed(UpToRequest("/time15.asp?a=1"), 2),
               {kSend, kQuery, Read(2), Read(2), kCloseRequest, kCloseConnection}}),
         "x"},
    };
    for (const SequenceCase& c : cases)
        ExpectSequence(c);
}

// The length of 200000 makes the chunk 102400, and any allocation of at least `fail_from` bytes
// fails. In both cases the request and the connection are still closed.
TEST_F(HttpGetSequenceTest, MemoryRunningOutEndsTheFetchWithWhatItHolds) {
    struct Case {
        const char* name;
        std::size_t fail_from;
        std::size_t reads_made;
        std::size_t body_size;
    };
    const Case cases[] = {
        // The chunk buffer is the first allocation of 102400 bytes.
        {"chunk buffer cannot be allocated", 102400, 0, 0},
        // The result doubles 102400 -> 204800 -> 409600: the third append finds no memory.
        {"result cannot grow past 204800 bytes", 300000, 3, 204800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseHttpSession();
        // Five full reads are scripted, which is more than either case gets to make.
        ScriptWinInet(WithLength("200000", std::vector<ScriptedRead>(5, Bytes(102400))));
        FailAllocationsOfAtLeast(c.fail_from);
        const ByteBuffer body = HttpGetBody(kUrl);
        // Allocation failure is lifted before the checks, so the test's own allocations in them
        // succeed.
        FailAllocationsOfAtLeast(0);
        EXPECT_EQ(body.size(), c.body_size);
        EXPECT_THAT(RecordedWinInetCalls(),
                    ElementsAreArray(Join({UpToRequest(),
                                           {kSend, kQuery},
                                           ReadsOf(102400, static_cast<int>(c.reads_made)),
                                           {kCloseRequest, kCloseConnection}})));
    }
}

// Three fetches run in a row, and only their InternetOpenA calls are compared. A failed open is
// retried by the next fetch, and a successful one is kept for all later fetches.
TEST_F(HttpGetSequenceTest, OneSessionServesEveryFetchOnceOpened) {
    struct Case {
        const char* name;
        int open_failures;
        Calls opens;  // the InternetOpenA calls of three fetches in a row
    };
    const Case cases[] = {
        {"opened by the first fetch, reused by the next two", 0, {kOpenSession + " = session1"}},
        {"a failed open is tried again by the next fetch",
         1,
         {kOpenSession + " = null", kOpenSession + " = session1"}},
        {"and again while it keeps failing",
         2,
         {kOpenSession + " = null", kOpenSession + " = null", kOpenSession + " = session1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseHttpSession();
        ScriptWinInet(Scripted([&](auto& s) { s.open_failures = c.open_failures; }));
        for (int i = 0; i < 3; ++i)
            HttpGetBody(kUrl);
        Calls opens;
        for (const std::string& call : RecordedWinInetCalls()) {
            // rfind with a start position of 0 matches only at the beginning, so this is a prefix
            // test.
            if (call.rfind("InternetOpenA(", 0) == 0)
                opens.push_back(call);
        }
        EXPECT_THAT(opens, ElementsAreArray(c.opens));
    }
    CloseHttpSession();
    // Closing the session is the call that releases it, and it comes after every fetch's own
    // closes.
    EXPECT_EQ(RecordedWinInetCalls().back(), "InternetCloseHandle(session1)");
}

// Reads of `size` bytes each, the n-th filled with the n-th letter (modulo 26), so that a lost or
// repeated read shows in the body.
std::vector<ScriptedRead> LetteredReads(std::size_t size, int count) {
    std::vector<ScriptedRead> reads;
    for (int i = 0; i < count; ++i)
        reads.push_back(Bytes(size, static_cast<char>('a' + i % 26)));
    return reads;
}

std::vector<ScriptedRead> Then(std::vector<ScriptedRead> reads, ScriptedRead last) {
    reads.push_back(std::move(last));
    return reads;
}

// The first `size` bytes of the same reads joined.
std::string LetteredBody(std::size_t read_size, std::size_t size) {
    // Each read's letter fills at most the space that remains. For (10240, 1048576), 102 full
    // pieces take letters 'a' onward, and the 103rd is 4096 bytes of letter index 102 mod 26,
    // which is 'y'.
    std::string body;
    for (int i = 0; body.size() < size; ++i)
        body +=
            std::string(std::min(read_size, size - body.size()), static_cast<char>('a' + i % 26));
    return body;
}

TEST_F(HttpGetSequenceTest, ABodyIsKeptUpToOneMebibyteThenReadingStopsAndBothHandlesClose) {
    // The read counts below are worked out for 1048576, so this pins the bound they depend on.
    static_assert(kLargestBody == 1048576);
    const Calls head = Join({UpToRequest(), {kSend, kQuery}});
    const Calls tail = {kCloseRequest, kCloseConnection};
    // For a length of "1048576", ten reads of 102400 and then 24576 bytes fill the bound exactly,
    // and a twelfth read finds the end. With "1048577" the eleventh read overruns by one, so
    // reading stops there. With "100" the chunk is 101: 10381 reads hold 1048481 bytes, and the
    // 10382nd brings 101 bytes with only 95 left.
    const SequenceCase cases[] = {
        // 102 reads of 10240 hold 1044480 bytes; the 103rd brings more than the 4096 left.
        {"an endless body: the first MiB, then no further read",
         WithLength(std::nullopt, LetteredReads(10240, 400)), kUrl,
         Join({head, ReadsOf(10240, 103), tail}), LetteredBody(10240, kLargestBody)},
        {"exactly one MiB: read to its end as before",
         WithLength("1048576", Then(LetteredReads(102400, 10), Bytes(24576, 'k'))), kUrl,
         Join({head, ReadsOf(102400, 12), tail}), LetteredBody(102400, kLargestBody)},
        {"one byte more: the first MiB, and the end is never asked for",
         WithLength("1048577", Then(LetteredReads(102400, 10), Bytes(24577, 'k'))), kUrl,
         Join({head, ReadsOf(102400, 11), tail}), LetteredBody(102400, kLargestBody)},
        {"more than announced still stops at the bound",
         WithLength("100", LetteredReads(101, 20000)), kUrl,
         Join({head, ReadsOf(101, 10382), tail}), LetteredBody(101, kLargestBody)},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CloseHttpSession();
        ScriptWinInet(c.script);
        // The largest allocation is reset before each fetch, so the check below measures only that
        // fetch.
        ResetLargestAllocation();
        const ByteBuffer body = HttpGetBody(c.url);
        // Nothing of the fetch, the result included, ever asks for more than the bound at once.
        EXPECT_LE(LargestAllocation(), kLargestBody);
        EXPECT_EQ(AsText(body), c.body);
        EXPECT_THAT(RecordedWinInetCalls(), ElementsAreArray(c.calls));
    }
}

// A stop is honoured before sending and between reads. A call already under way runs to its own
// end, and the fetch still closes every handle it opened.
TEST_F(HttpGetSequenceTest, AStopSendsNothingMoreAndLeavesEveryHandleToTheFetch) {
    StopSignal* stop = nullptr;
    // The lambda captures the pointer by reference, so a hook fires on the signal of the case that
    // is running.
    auto stop_now = [&] { RequestStop(*stop); };
    const SequenceCase cases[] = {
        {"stopped before the fetch: no session, no connection",
         {},
         kUrl,
         {Canonicalize(2084), Crack()},
         ""},
        {"stopped while connecting: the request is opened but never sent", Scripted([&](auto& s) {
             // The stop falls during connecting, yet the request is still opened. What is skipped
             // is the send.
             s.hook_call = "InternetConnectA";
             s.hook = stop_now;
         }),
         kUrl, Join({UpToRequest(), {kCloseRequest, kCloseConnection}}), ""},
        {"stopped during the send: the send ends as the platform ends it, nothing is read",
         Scripted([&](auto& s) {
             s.content_length = "1000";
             s.reads = {Bytes(300)};
             s.hook_call = "HttpSendRequestA";
             s.hook = stop_now;
         }),
         kUrl, Join({UpToRequest(), {kSend, kQuery, kCloseRequest, kCloseConnection}}), ""},
        {"stopped during a read: that read completes, no further read", Scripted([&](auto& s) {
             s.content_length = "1000";
             s.reads = {Bytes(300), Bytes(300)};
             s.hook_call = "InternetReadFile";
             s.hook = stop_now;
         }),
         kUrl, Join({UpToRequest(), {kSend, kQuery, Read(1001), kCloseRequest, kCloseConnection}}),
         std::string(300, 'x')},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CloseHttpSession();
        ScriptWinInet(c.script);
        StopSignal signal;
        // The signal lives only for this iteration, and `stop` points to it just while this case's
        // fetch can fire the hook.
        stop = &signal;
        // Cases without a hook are stopped before the fetch, which then makes only the
        // canonicalise and crack calls.
        if (c.script.hook_call.empty())
            RequestStop(signal);
        EXPECT_EQ(AsText(HttpGetBody(c.url, &signal)), c.body);
        EXPECT_THAT(RecordedWinInetCalls(), ElementsAreArray(c.calls));
    }
}

}  // namespace
