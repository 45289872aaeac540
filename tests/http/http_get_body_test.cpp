// HttpGetBody against the scripted loopback server: natively through our WinINet subset, and under
// Wine through the platform's own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/seam.h"
#include "sync/http_get.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_process.h"

namespace {

// The loopback server must be reached directly, whatever proxy the calling shell names.
const bool kNoProxy = (UnsetProxyVariables(), true);

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string AsText(const ByteBuffer& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

milliseconds Since(steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

struct BodyCase {
    const char* name;
    HttpScript script;
    std::string expected;
};

TEST(HttpGetBodyTest, ReturnsTheBodyOfEveryAnswer) {
    const std::string page404 = "<html><body>Not here</body></html>";
    const BodyCase cases[] = {
        {"announced length read whole",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 500\r\n"), PatternText(500)),
         PatternText(500)},
        {"no length: read in default chunks to the close",
         ScriptedAnswer(ScriptedHead("200 OK", ""), PatternText(25000)), PatternText(25000)},
        {"length 0 and no body",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 0\r\n"), ""), ""},
        {"negative length read to the close",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: -5\r\n"), PatternText(12000)),
         PatternText(12000)},
        {"length above the largest chunk takes several reads",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 200000\r\n"), PatternText(200000)),
         PatternText(200000)},
        {"closed after 300 of 1000 announced bytes",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 1000\r\n"), PatternText(1000), 300,
                        HttpEnding::kClose),
         PatternText(300)},
#if !defined(_WIN32)
        // Wine's client may stop at the announced length, and fails the read that meets a reset
        // dropping what it had taken in; ours reads on to the close and hands over every byte.
        {"more bytes than announced are all returned",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 100\r\n"), PatternText(300)),
         PatternText(300)},
        {"reset after 300 of 1000 announced bytes",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 1000\r\n"), PatternText(1000), 300,
                        HttpEnding::kReset),
         PatternText(300)},
#endif
        {"an error status still gives its page",
         ScriptedAnswer(ScriptedHead("404 Not Found",
                                     "Content-Length: " + std::to_string(page404.size()) + "\r\n"),
                        page404),
         page404},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        const ByteBuffer body = HttpGetBody(server.Url("/time15.asp"));
        EXPECT_EQ(AsText(body), c.expected);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// The url carries both a query and a fragment, so the request line checked below shows which of
// the two goes out on the wire.
TEST(HttpGetBodyTest, SendsAPlainHttp10GetWithTheAgentAndNoBody) {
    ScriptedHttpServer server(
        ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 2\r\n"), "ok"));
    ASSERT_EQ(AsText(HttpGetBody(server.Url("/time15.asp?zone=8#ignored"))), "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    SCOPED_TRACE(request);
    // The fragment never leaves the client; the query does.
    EXPECT_EQ(request.rfind("GET /time15.asp?zone=8 HTTP/1.0\r\n", 0), 0u);
    // The agent string must match the one the sequence tests expect InternetOpenA to receive.
    EXPECT_NE(
        request.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"),
        std::string::npos);
    EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos);
#if !defined(_WIN32)
    // Our client also names the no-cache rule for HTTP/1.0 caches on the way.
    EXPECT_NE(request.find("\r\nPragma: no-cache\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
#endif
    // A GET carries no body, so no Content-Length header may appear anywhere in the request.
    EXPECT_EQ(request.find("Content-Length"), std::string::npos);
    // The request ends with its blank line: nothing follows it.
    EXPECT_EQ(request.find("\r\n\r\n"), request.size() - 4);
}

// The 3000-character query makes the canonical url longer than the 2084 bytes the first
// canonicalisation is offered, so the path has to come through the retry with a larger buffer and
// still reach the request line untruncated.
TEST(HttpGetBodyTest, UrlLongerThanTheFirstCanonicalBufferIsSentWhole) {
    ScriptedHttpServer server(
        ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 2\r\n"), "ok"));
    const std::string path = "/time15.asp?pad=" + std::string(3000, 'p');
    ASSERT_EQ(AsText(HttpGetBody(server.Url(path))), "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET " + path + " HTTP/1.0\r\n", 0), 0u);
}

// The first server answers 302 with its own three-byte body, and that body must never reach the
// caller; only the body of the target the Location header names is returned.
TEST(HttpGetBodyTest, FollowsARedirectToTheFinalAnswer) {
    ScriptedHttpServer target(
        ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 5\r\n"), "final"));
    // The target is created first so that its url can be written into the first server's Location
    // header.
    ScriptedHttpServer first(ScriptedAnswer(
        ScriptedHead("302 Found",
                     "Location: " + target.Url("/moved") + "\r\nContent-Length: 3\r\n"),
        "old"));
    EXPECT_EQ(AsText(HttpGetBody(first.Url("/time15.asp"))), "final");
    ASSERT_EQ(target.Requests().size(), 1u);
    // The redirected request carries only the target's path, not the original /time15.asp.
    EXPECT_EQ(target.Requests()[0].rfind("GET /moved HTTP/1.0\r\n", 0), 0u);
}

// The server keeps sending for as long as the client reads.
HttpScript EndlessBody() {
    // The head announces no length, and the pattern step's count is the largest uint64, so the
    // server never runs out of bytes before the client stops reading.
    return {SendStep(ScriptedHead("200 OK", "")),
            SendPatternStep(std::numeric_limits<std::uint64_t>::max())};
}

// All three cases must yield exactly kLargestBody bytes: the endless body and the one-byte overrun
// are cut at the bound, and the exact MiB is read whole.
TEST(HttpGetBodyTest, ABodyIsKeptUpToOneMebibyte) {
    struct Case {
        const char* name;
        HttpScript script;
    };
    const Case cases[] = {
        {"an endless body: the first MiB, then the fetch lets go", EndlessBody()},
        {"exactly one MiB, announced", ScriptedGeneratedAnswer(kLargestBody)},
        {"one byte more than a MiB", ScriptedGeneratedAnswer(kLargestBody + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        const ByteBuffer body = HttpGetBody(server.Url("/big"));
        // The size is asserted first, so the indexing in the loop below can never run past the end
        // of the body.
        ASSERT_EQ(body.size(), kLargestBody);
        std::size_t first_wrong = kLargestBody;
        // The loop records only the first byte that differs from the pattern, so a failure is
        // reported as one index rather than up to a million separate messages.
        for (std::size_t i = 0; i < kLargestBody; ++i) {
            if (body[i] != PatternByte(i)) {
                first_wrong = i;
                break;
            }
        }
        EXPECT_EQ(first_wrong, kLargestBody);
        // The fetch closed its connection: the endless server's sending fails and it ends.
        server.Stop();
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// Each of these cases fails before or during connecting, and the fetch must hand back an empty
// buffer rather than fail in any other way.
TEST(HttpGetBodyTest, UnreachableHostsGiveAnEmptyBuffer) {
    struct Case {
        const char* name;
        std::string url;
    };
    // This port is held with nothing accepting on it, so a connection attempt to it is refused.
    const RefusingLoopbackPort refusing;
    const Case cases[] = {
        {"empty url", ""},
        {"not a url", "time15.asp"},
        {"nothing listens on the port", refusing.Url("/time15.asp")},
        {"the name cannot be resolved", "http://tockmere-time.invalid/time15.asp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = steady_clock::now();
        EXPECT_TRUE(HttpGetBody(c.url).empty());
        // The elapsed time is only printed as a figure; no bound is checked on it.
        std::printf("[ figure ] %s: %lld ms\n", c.name,
                    static_cast<long long>(Since(start).count()));
    }
}

#if !defined(_WIN32)
// The server takes the request and never answers. The fetch must wait out the whole receive
// time-out, at least 29.5 s, and give up before 40 s.
TEST(HttpGetBodyTest, SilentServerIsGivenUpAfterTheReceiveTimeOut) {
    ScriptedHttpServer server(ScriptedSilence());
    const auto start = steady_clock::now();
    EXPECT_TRUE(HttpGetBody(server.Url("/time15.asp")).empty());
    const milliseconds took = Since(start);
    std::printf("[ figure ] silent server given up after %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_GE(took, milliseconds(29500));
    EXPECT_LT(took, milliseconds(40000));
}
#endif

TEST(HttpGetBodyTest, AStopBeforeTheFetchSendsNothing) {
    ScriptedHttpServer server(
        ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 2\r\n"), "ok"));
    StopSignal stop;
    // The stop is requested before the fetch starts, so HttpGetBody sees it on entry.
    RequestStop(stop);
    EXPECT_TRUE(HttpGetBody(server.Url("/time15.asp"), &stop).empty());
    // A request would have reached the server long before the next one's answer.
    EXPECT_EQ(AsText(HttpGetBody(server.Url("/time15.asp"))), "ok");
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A stop leaves a fetch under way alone: it runs on until its server lets it go, while the next
// thread's fetch uses the same session at once.
TEST(HttpGetBodyTest, AStoppedFetchEndsByItselfWhileTheNextOneRuns) {
    ScriptedHttpServer silent(ScriptedSilence());
    ScriptedHttpServer good(
        ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 4\r\n"), "next"));
    StopSignal first_stop;
    auto first = std::async(std::launch::async,
                            [&] { return HttpGetBody(silent.Url("/time15.asp"), &first_stop); });
    // The test waits until the silent server holds the request, so the stop below falls while the
    // first fetch is blocked waiting for an answer.
    ASSERT_TRUE(silent.AwaitRequests(1, std::chrono::seconds(10)));
    RequestStop(first_stop);

    StopSignal second_stop;
    auto second = std::async(std::launch::async,
                             [&] { return HttpGetBody(good.Url("/time15.asp"), &second_stop); });
    // The second fetch has to finish while the first is still blocked, which shows that the
    // blocked fetch does not hold the shared session.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(AsText(second.get()), "next");
    EXPECT_EQ(first.wait_for(milliseconds(0)), std::future_status::timeout)
        << "nothing but its server ends the first fetch";

    silent.Stop();  // the connection goes: the blocked send fails
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The stopped fetch got no body from its server, so its result is empty.
    EXPECT_TRUE(first.get().empty());
    EXPECT_EQ(silent.Requests().size(), 1u);
}

}  // namespace
