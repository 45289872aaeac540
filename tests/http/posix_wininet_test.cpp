// Our WinINet subset for Linux, called directly: its answers and error codes, reads, time-outs,
// closed handles, the proxy convention, and the calls it refuses.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/seam.h"
#include "tests/http/posix_wininet_request.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each case names the error that the send alone must report. The open before it succeeds even when
// nothing listens or the name cannot be found, so every failure here surfaces at HttpSendRequestA.
TEST(PosixWinInetTest, SendFailsWithTheWinInetErrorOfWhatWentWrong) {
    struct Case {
        const char* name;
        std::string host;  // a name, looked up only inside the private network namespace
        bool listen;       // a scripted server behind 127.0.0.1, else a port nobody listens on
        HttpScript script;
        DWORD receive_timeout;  // 0: the default
        DWORD error;
    };
    HttpScript hang_up = ScriptedAnswer("", "");  // closes without a word
    // Only the first case succeeds, with a 200 OK head and a one-byte body. The name ending in
    // .invalid is in a reserved domain that never resolves. Only the silent server with its 1000
    // ms time-out has its elapsed time checked.
    const Case cases[] = {
        {"an answer's headers arrived", "127.0.0.1", true,
         ScriptedAnswer(ScriptedHead("200 OK", ""), "x"), 0, ERROR_SUCCESS},
        {"connection refused", "127.0.0.1", false, {}, 0, ERROR_INTERNET_CANNOT_CONNECT},
        {"name not found", "tockmere-time.invalid", false, {}, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
        {"closed before any answer", "127.0.0.1", true, hang_up, 0,
         ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"silent past the receive time-out", "127.0.0.1", true, ScriptedSilence(), 1000,
         ERROR_INTERNET_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.host != "127.0.0.1" && !InsidePrivateNetwork()) {
            std::cout << "[  SKIPPED ] " << c.name << ": only inside scripts/isolated\n";
            continue;
        }
        // A listening server and a refusing port are both made for every case, and c.listen picks
        // which port the request uses. The name case uses the refusing port, but its lookup fails
        // before any connect.
        ScriptedHttpServer server(c.script);
        const RefusingLoopbackPort refusing;
        const INTERNET_PORT port = c.listen ? server.Port() : refusing.Port();
        Request r(c.host, port, "/time15.asp");
        // The open must succeed in every case, since the error under test belongs to the send.
        ASSERT_NE(r.request, nullptr);
        if (c.receive_timeout != 0) {
            DWORD timeout = c.receive_timeout;
            // The time-out is set on the session after the request was opened, and the case
            // expects the send to be bound by it.
            ASSERT_TRUE(InternetSetOptionA(r.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout,
                                           sizeof(timeout)));
        }
        // Timed around the send alone, so that the open and the option set are not counted.
        const auto start = steady_clock::now();
        EXPECT_EQ(r.Send(), c.error);
        if (c.receive_timeout != 0) {
            // The send must last at least the time-out, which shows it did wait on the server. It
            // must also last less than the time-out plus 10 s: for 1000 ms, between 1 s and 11 s.
            EXPECT_GE(steady_clock::now() - start, milliseconds(c.receive_timeout));
            EXPECT_LT(steady_clock::now() - start, milliseconds(c.receive_timeout + 10000));
        }
    }
}

// The query gives the header's value as text. On success, length counts the characters without the
// terminator. On failure for want of room, length is set to the size needed with the terminator.
TEST(PosixWinInetTest, ContentLengthQueryAnswersWithTheHeadersText) {
    struct Case {
        const char* name;
        std::string headers;
        DWORD buffer;
        BOOL result;
        DWORD error;
        DWORD length;  // the length written back
        std::string text;
    };
    // "500" needs 4 bytes with its terminator, so a claimed buffer of 3 fails and length becomes
    // 4. The value is never checked as a number, so "-5" comes back with its blanks trimmed. A
    // missing header leaves length at the 32 claimed.
    const Case cases[] = {
        {"the value as text", "Content-Length: 500\r\n", 32, TRUE, ERROR_SUCCESS, 3, "500"},
        {"any spelling of the name, blanks trimmed", "content-LENGTH:   -5 \r\n", 32, TRUE,
         ERROR_SUCCESS, 2, "-5"},
        {"a buffer without room for the terminator", "Content-Length: 500\r\n", 3, FALSE,
         ERROR_INSUFFICIENT_BUFFER, 4, ""},
        {"no such header", "X-Other: 1\r\n", 32, FALSE, ERROR_HTTP_HEADER_NOT_FOUND, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(ScriptedAnswer(ScriptedHead("200 OK", c.headers), ""));
        Request r("127.0.0.1", server.Port(), "/");
        ASSERT_EQ(r.Send(), ERROR_SUCCESS);
        // The array always has 32 bytes, but length claims only c.buffer of them. So the 3-byte
        // case sees a short buffer without any write past the array.
        char buffer[32] = {};
        DWORD length = c.buffer;
        EXPECT_EQ(HttpQueryInfoA(r.request, HTTP_QUERY_CONTENT_LENGTH, buffer, &length, nullptr),
                  c.result);
        // The last error is checked only on failure, where the call must have set it.
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(length, c.length);
        // The text is compared only on success, since a failed query is not expected to write
        // anything useful.
        if (c.result) {
            EXPECT_EQ(std::string(buffer), c.text);
        }
    }
}

// What the fetch never asks for is refused with an error, never done some other way unseen, and
// nothing of it reaches the network.
TEST(PosixWinInetTest, CallsBeyondWhatTheFetchAsksAreRefused) {
    // One request is sent before any refused call. The server's count at the end shows that none
    // of the refused calls sent another.
    ScriptedHttpServer server(
        ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 2\r\n"), "ok"));
    Request r("127.0.0.1", server.Port(), "/");
    ASSERT_EQ(r.Send(), ERROR_SUCCESS);
    constexpr DWORD kOpenTypeProxy = 3;  // INTERNET_OPEN_TYPE_PROXY
    // Opens a request on the shared connection with the given verb, referrer and accepted types.
    // Any handle it got is closed so nothing leaks, and it reports whether the open succeeded.
    const auto open = [&](LPCSTR verb, LPCSTR referrer, LPCSTR* types) {
        HINTERNET request =
            HttpOpenRequestA(r.connection, verb, "/", "HTTP/1.0", referrer, types, 0, 0);
        if (request != nullptr)
            InternetCloseHandle(request);
        return request != nullptr;
    };
    LPCSTR types[] = {"text/plain", nullptr};
    char text[64] = {};
    char user[] = "someone";
    DWORD length = sizeof(text);
    DWORD index = 0;
    // Proxy settings with the proxy open type and a named proxy, for the option case that the set
    // must refuse.
    INTERNET_PROXY_INFO named{kOpenTypeProxy, "127.0.0.1:1", ""};
    URL_COMPONENTSA pointers{};
    pointers.dwStructSize = sizeof(pointers);
    pointers.dwHostNameLength = 1;  // a length without a buffer asks for a pointer into the URL
    struct Case {
        const char* name;
        std::function<bool()> call;
        DWORD error;
    };
    const Case cases[] = {
        {"a verb other than GET", [&] { return open("POST", nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"a referrer", [&] { return open("GET", "http://127.0.0.1/", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"a list of accepted types", [&] { return open("GET", nullptr, types); },
         ERROR_INVALID_PARAMETER},
        {"a request body",
         [&] {
             // Opened with nothing the subset refuses, so the body passed to the send is the only
             // thing refused.
             HINTERNET request =
                 HttpOpenRequestA(r.connection, "GET", "/", "HTTP/1.0", nullptr, nullptr, 0, 0);
             const BOOL sent = HttpSendRequestA(request, nullptr, 0, user, sizeof(user));
             // The send's error is kept across the close and put back. The check after the call
             // reads GetLastError, and the close could change it.
             const DWORD error = GetLastError();
             InternetCloseHandle(request);
             SetLastError(error);
             return sent != FALSE;
         },
         ERROR_INVALID_PARAMETER},
        {"an index of repeated headers",
         [&] {
             // A non-null index is what is refused here; the same query with nullptr succeeds in
             // the content-length test.
             return HttpQueryInfoA(r.request, HTTP_QUERY_CONTENT_LENGTH, text, &length, &index);
         },
         ERROR_INVALID_PARAMETER},
        {"escaping while canonicalising",
         [&] { return InternetCanonicalizeUrlA("http://host/a b", text, &length, 0); },
         ERROR_INVALID_PARAMETER},
        {"pointers into the cracked URL",
         [&] { return InternetCrackUrlA("http://host/a", 0, 0, &pointers); },
         ERROR_INVALID_PARAMETER},
        {"a named proxy at open",
         [&] { return InternetOpenA(kAgent, kOpenTypeProxy, "127.0.0.1:1", "", 0) != nullptr; },
         ERROR_INVALID_PARAMETER},
        {"a named proxy as an option",
         [&] {
             return InternetSetOptionA(r.session, INTERNET_OPTION_PROXY, &named, sizeof(named));
         },
         ERROR_INVALID_PARAMETER},
        {"proxy credentials",
         [&] {
             return InternetSetOptionA(r.connection, INTERNET_OPTION_PROXY_USERNAME, user,
                                       sizeof(user));
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, so the expected code can only come from that call and not from
        // an earlier case.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The request already sent is untouched, and no other went out.
    char body[8] = {};
    DWORD read = 0;
    // Reading the body after every refused call shows that the request already sent still works.
    ASSERT_TRUE(InternetReadFile(r.request, body, sizeof(body), &read));
    EXPECT_EQ(std::string(body, read), "ok");
    // The server saw only the one sent request. The request opened for the body case was refused
    // at its send and never went out.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Each case lists what each read in turn gives with c.ask bytes asked, then optionally the error
// of one more read. For "abcdefghij" read 4 at a time, that is "abcd", "efgh", "ij", then a
// successful read of 0 bytes that marks the end.
TEST(PosixWinInetTest, ReadsDeliverTheBodyInOrderAndThenItsEnd) {
    struct Case {
        const char* name;
        HttpScript script;
        DWORD ask;
        std::vector<std::string> reads;  // what each successful read gave; "" is the end
        DWORD error;                     // of the read after them, or ERROR_SUCCESS for none
    };
    // A body longer than its Content-Length is read on to the close, so the header does not cut it
    // short. A body shorter than announced, a reset or a stall ends in an error after the bytes
    // that did arrive.
    const Case cases[] = {
        {"at most the size asked, then a read of 0",
         ScriptedAnswer(ScriptedHead("200 OK", ""), "abcdefghij"),
         4,
         {"abcd", "efgh", "ij", ""},
         ERROR_SUCCESS},
        {"an empty body ends at once",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 0\r\n"), ""),
         4,
         {""},
         ERROR_SUCCESS},
        {"closed short of the announced length: the bytes, then a failure",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 10\r\n"), "abcdef"),
         4,
         {"abcd", "ef"},
         ERROR_INTERNET_CONNECTION_ABORTED},
        {"reset mid-body: the bytes, then a failure",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 10\r\n"), "abcdefghij", 6,
                        HttpEnding::kReset),
         4,
         {"abcd", "ef"},
         ERROR_INTERNET_CONNECTION_RESET},
        {"longer than announced: read to the close",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 2\r\n"), "abcdef"),
         4,
         {"abcd", "ef", ""},
         ERROR_SUCCESS},
        {"silent mid-body past the receive time-out: the bytes, then a failure",
         ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 10\r\n"), "abcdefghij", 6,
                        HttpEnding::kStall),
         4,
         {"abcd", "ef"},
         ERROR_INTERNET_TIMEOUT},
    };
    DWORD receive_timeout = 500;  // for the silent server; the others never wait that long
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        Request r("127.0.0.1", server.Port(), "/");
        ASSERT_TRUE(InternetSetOptionA(r.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive_timeout,
                                       sizeof(receive_timeout)));
        ASSERT_EQ(r.Send(), ERROR_SUCCESS);
        for (const std::string& expected : c.reads) {
            char buffer[16] = {};
            // Preset to 99, so a read that fails to write the count shows up as a wrong string,
            // and a final 0 proves it was written.
            DWORD read = 99;
            // Every listed read must succeed, including the end of the body, which is a success
            // with 0 bytes.
            ASSERT_TRUE(InternetReadFile(r.request, buffer, c.ask, &read));
            EXPECT_EQ(std::string(buffer, read), expected);
        }
        if (c.error != ERROR_SUCCESS) {
            char buffer[16];
            DWORD read = 99;
            EXPECT_FALSE(InternetReadFile(r.request, buffer, c.ask, &read));
            EXPECT_EQ(GetLastError(), c.error);
            // A failed read must still set the count to 0.
            EXPECT_EQ(read, 0u);
        }
    }
}

// Closing a request retires its handle value. Later calls with that value fail with
// ERROR_INVALID_HANDLE, even after a new request is opened on the same connection.
TEST(PosixWinInetTest, AClosedHandleIsNeverNamedAgain) {
    ScriptedHttpServer server(ScriptedAnswer(ScriptedHead("200 OK", ""), "ok"));
    HINTERNET session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request =
        HttpOpenRequestA(connection, "GET", "/", "HTTP/1.0", nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(InternetCloseHandle(request));

    // The value is never handed out again, so a late call with it fails instead of reaching a
    // newer request.
    HINTERNET next = HttpOpenRequestA(connection, "GET", "/", "HTTP/1.0", nullptr, nullptr, 0, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, request);
    DWORD read = 0;
    char byte;
    // Each call with the closed value fails the same way, and so does a second close at 321.
    EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetReadFile(request, &byte, 1, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Parents closed before their child: the child still does its work until it is closed.
    EXPECT_TRUE(InternetCloseHandle(connection));
    EXPECT_TRUE(InternetCloseHandle(session));
    // The send works with both of its parents already closed.
    ASSERT_TRUE(HttpSendRequestA(next, nullptr, 0, nullptr, 0));
    char body[8] = {};
    ASSERT_TRUE(InternetReadFile(next, body, sizeof(body), &read));
    EXPECT_EQ(std::string(body, read), "ok");
    EXPECT_TRUE(InternetCloseHandle(next));
    // The closed request was never sent, so next's request is the only one the server saw.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// With the preconfigured open type the session follows http_proxy and no_proxy, and with the
// direct open type it ignores them. A proxied request carries the absolute URL on its request
// line, and a direct one carries only the path.
TEST(PosixWinInetTest, PreconfiguredProxyIsTheHttpProxyEnvironment) {
    struct Case {
        const char* name;
        DWORD access;
        bool exempt;  // no_proxy names the host
        bool through_proxy;
    };
    const Case cases[] = {
        {"preconfigured: http_proxy is used", INTERNET_OPEN_TYPE_PRECONFIG, false, true},
        {"preconfigured: no_proxy exempts the host", INTERNET_OPEN_TYPE_PRECONFIG, true, false},
        {"direct: the environment is ignored", INTERNET_OPEN_TYPE_DIRECT, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpScript answer =
            ScriptedAnswer(ScriptedHead("200 OK", "Content-Length: 2\r\n"), "ok");
        // Both servers give the same answer, so the send succeeds either way. Only their request
        // logs show which one was reached.
        ScriptedHttpServer proxy(answer), origin(answer);
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
        if (c.exempt)
            setenv("no_proxy", "127.0.0.1", 1);
        DWORD error = 0;
        {
            Request r("127.0.0.1", origin.Port(), "/time15.asp", c.access);
            error = r.Send();
        }
        // Both variables are cleared after every case, so neither carries into the next case or
        // another test.
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        EXPECT_EQ(error, ERROR_SUCCESS);
        const std::vector<std::string> proxied = proxy.Requests(), direct = origin.Requests();
        // Exactly one request in total, whichever server got it.
        ASSERT_EQ(proxied.size() + direct.size(), 1u);
        if (c.through_proxy) {
            ASSERT_EQ(proxied.size(), 1u);
            const std::string line = "GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                                     "/time15.asp HTTP/1.0\r\n";
            EXPECT_EQ(proxied[0].rfind(line, 0), 0u);
        } else {
            ASSERT_EQ(direct.size(), 1u);
            EXPECT_EQ(direct[0].rfind("GET /time15.asp HTTP/1.0\r\n", 0), 0u);
        }
    }
}
}  // namespace
