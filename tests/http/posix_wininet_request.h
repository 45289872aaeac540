// A GET like the fetch's on a session, a connection and a request of its own, for the tests of our
// WinINet subset for Linux.
#pragma once

#include <string>

#include "platform/seam.h"

inline constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

// A session, a connection and a GET request, closed in reverse order.
struct Request {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;

    Request(const std::string& host, INTERNET_PORT port, const std::string& path,
            DWORD access = INTERNET_OPEN_TYPE_DIRECT) {
        session = InternetOpenA(kAgent, access, nullptr, nullptr, 0);
        connection =
            InternetConnectA(session, host.c_str(), port, "", "", INTERNET_SERVICE_HTTP, 0, 0);
        request = HttpOpenRequestA(connection, "GET", path.c_str(), "HTTP/1.0", nullptr, nullptr,
                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    }
    ~Request() {
        if (request != nullptr)
            InternetCloseHandle(request);
        if (connection != nullptr)
            InternetCloseHandle(connection);
        if (session != nullptr)
            InternetCloseHandle(session);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // The send's result, and GetLastError when it failed.
    DWORD Send() {
        return HttpSendRequestA(request, "Accept: */*\r\n\r\n", 15, nullptr, 0) ? ERROR_SUCCESS
                                                                                : GetLastError();
    }
};
