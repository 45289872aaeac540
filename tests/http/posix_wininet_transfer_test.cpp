// Our WinINet subset for Linux: the transfer under a request holds a bounded part of the body, and
// the curl handles a session reuses carry nothing from one request to the next.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/seam.h"
#include "tests/http/posix_wininet_request.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_process.h"

namespace {

TEST(PosixWinInetTest, ABodyIsBufferedBoundedlyWhileTheCallerReads) {
    constexpr std::uint64_t kSize = 100ull * 1024 * 1024;
    ScriptedHttpServer server(ScriptedGeneratedAnswer(kSize));
    Request r("127.0.0.1", server.Port(), "/");
    ASSERT_EQ(r.Send(), ERROR_SUCCESS);
    const long before = ProcessStatusKilobytes("VmHWM");
    std::vector<char> chunk(102400);
    std::uint64_t total = 0;
    bool in_order = true;
    DWORD read = 0;
    while (InternetReadFile(r.request, chunk.data(), static_cast<DWORD>(chunk.size()), &read) &&
           read > 0) {
        for (DWORD i = 0; i < read && in_order; ++i) {
            in_order = static_cast<std::uint8_t>(chunk[i]) == PatternByte(total + i);
        }
        total += read;
    }
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(in_order);
    // The body is pulled read by read: reading 100 MB through a 100 KB buffer never holds it.
    // (Half of it as the bound leaves room for a sanitizer's quarantine of freed blocks.)
    EXPECT_LT(ProcessStatusKilobytes("VmHWM") - before, static_cast<long>(kSize / 1024 / 2));
}

// Reads a request's body to its end; stops at the first failed read.
std::string ReadToEnd(HINTERNET request) {
    std::string body;
    std::vector<char> chunk(10240);
    DWORD read = 0;
    while (InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read) &&
           read > 0) {
        body.append(chunk.data(), read);
    }
    return body;
}

// A plain GET of the time page on an open session, like the fetch's: its body, "" on failure.
std::string Fetch(HINTERNET session, INTERNET_PORT port) {
    HINTERNET connection =
        InternetConnectA(session, "127.0.0.1", port, "", "", INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request =
        HttpOpenRequestA(connection, "GET", "/time15.asp", "HTTP/1.0", nullptr, nullptr,
                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    std::string body;
    if (request != nullptr && HttpSendRequestA(request, "Accept: */*\r\n\r\n", 15, nullptr, 0))
        body = ReadToEnd(request);
    if (request != nullptr)
        InternetCloseHandle(request);
    if (connection != nullptr)
        InternetCloseHandle(connection);
    return body;
}

// The head and far more body than the client holds in one write, so that the send most likely
// takes in what the client holds and pauses the transfer there; a small read leaves it paused.
HttpScript PausedAtOnce() {
    return ScriptedAnswer(ScriptedHead("200 OK", "") + std::string(1024 * 1024, 'x'), "");
}

// A request that leaves its curl handles in a state of its own before a later one on the session.
struct EarlierRequest {
    const char* name;
    HttpScript script;  // of the server behind it
    const char* version;
    std::string headers;    // given at send
    DWORD receive_timeout;  // set on the request handle; 0: none
    DWORD read;             // body bytes read before the handle is closed
    DWORD error;            // of the send
    int rounds;             // made one after another
};

// Makes the request on `session` and closes it; the send's result.
DWORD MakeEarlierRequest(HINTERNET session, const EarlierRequest& c,
                         const ScriptedHttpServer& server) {
    HINTERNET connection =
        InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestA(connection, "GET", "/earlier", c.version, nullptr, nullptr,
                                         INTERNET_FLAG_RELOAD, 0);
    EXPECT_NE(request, nullptr);
    if (c.receive_timeout != 0) {
        DWORD timeout = c.receive_timeout;
        EXPECT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout,
                                       sizeof(timeout)));
    }
    const DWORD error = HttpSendRequestA(request, c.headers.empty() ? nullptr : c.headers.c_str(),
                                         static_cast<DWORD>(c.headers.size()), nullptr, 0)
                            ? ERROR_SUCCESS
                            : GetLastError();
    std::string got;
    std::vector<char> chunk(1000);
    DWORD read = 0;
    while (got.size() < c.read &&
           InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read) &&
           read > 0) {
        got.append(chunk.data(), read);
    }
    EXPECT_GE(got.size(), c.read);
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    return error;
}

TEST(PosixWinInetTest, ARequestAfterOneWithOtherSettingsIsLikeTheFirstOfANewSession) {
    const EarlierRequest cases[] = {
        {"HTTP/1.1 with headers of its own", ScriptedAnswer(ScriptedHead("200 OK", ""), "earlier"),
         "HTTP/1.1", "X-Earlier: 1\r\nContent-Type: text/plain\r\n", 0, 7, ERROR_SUCCESS, 1},
        {"a receive time-out that fired", ScriptedSilence(), "HTTP/1.0", "", 300, 0,
         ERROR_INTERNET_TIMEOUT, 1},
        {"redirected until it gave up",
         ScriptedAnswer(ScriptedHead("302 Found", "Location: /again\r\n"), ""), "HTTP/1.0", "", 0,
         0, ERROR_HTTP_REDIRECT_FAILED, 1},
        // Whether the transfer is still paused when released depends on how the first bytes
        // arrive; over several rounds it very likely is at least once.
        {"closed with a paused body part read", PausedAtOnce(), "HTTP/1.0", "", 0, 1000,
         ERROR_SUCCESS, 5},
    };
    // The environment's proxy, which the later request is left to, is none here.
    unsetenv("http_proxy");
    constexpr std::uint64_t kSize = 300 * 1024;
    const std::string expected = PatternText(kSize);
    for (const EarlierRequest& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer later(ScriptedGeneratedAnswer(kSize));
        HINTERNET fresh = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        EXPECT_TRUE(Fetch(fresh, later.Port()) == expected);
        InternetCloseHandle(fresh);

        ScriptedHttpServer earlier(c.script);
        HINTERNET session =
            InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        for (int round = 0; round < c.rounds; ++round)
            EXPECT_EQ(MakeEarlierRequest(session, c, earlier), c.error);

        // The same bytes on the wire as the new session's request, and the whole body in order.
        const std::string body = Fetch(session, later.Port());
        EXPECT_EQ(body.size(), kSize);
        EXPECT_TRUE(body == expected);
        const std::vector<std::string> requests = later.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1], requests[0]);
        InternetCloseHandle(session);
    }
}

TEST(PosixWinInetTest, TwoThreadsOnOneSessionEachGetTheirOwnBody) {
    // Two bodies that differ in every byte, each longer than the client holds at once.
    std::string first_body(200 * 1024, 'a'), second_body(200 * 1024, 'b');
    for (std::size_t i = 0; i < first_body.size(); ++i) {
        first_body[i] = static_cast<char>('a' + i % 13);
        second_body[i] = static_cast<char>('n' + i % 13);
    }
    ScriptedHttpServer first(ScriptedAnswer(ScriptedHead("200 OK", ""), first_body));
    ScriptedHttpServer second(ScriptedAnswer(ScriptedHead("200 OK", ""), second_body));
    HINTERNET session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    // The first fetch whose body was not its server's, by its number; -1 when all were.
    const auto fetches = [&](const ScriptedHttpServer& server, const std::string& expected) {
        for (int i = 0; i < 30; ++i) {
            if (Fetch(session, server.Port()) != expected)
                return i;
        }
        return -1;
    };
    auto one = std::async(std::launch::async, fetches, std::cref(first), std::cref(first_body));
    auto other = std::async(std::launch::async, fetches, std::cref(second), std::cref(second_body));
    EXPECT_EQ(one.get(), -1);
    EXPECT_EQ(other.get(), -1);
    InternetCloseHandle(session);
}

}  // namespace
