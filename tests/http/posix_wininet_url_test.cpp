// Our WinINet subset for Linux: URLs canonicalised and cracked by libcurl's URL parser.
#include <string>

#include <gtest/gtest.h>

#include "platform/seam.h"

namespace {

// Each valid URL is canonicalised, and then its canonical text is cracked into parts. Each invalid
// one fails canonicalisation with ERROR_INTERNET_INVALID_URL and is never cracked.
TEST(PosixWinInetTest, UrlsAreCanonicalisedAndCrackedByTheUrlParser) {
    struct Case {
        const char* name;
        const char* url;
        bool valid;
        std::string canonical, host, path;
        INTERNET_PORT port;
        std::string user, password;
    };
    // The scheme is lower-cased and "/./" is dropped, while the query and fragment stay in the
    // path. A URL without a port cracks as port 80.
    const Case cases[] = {
        {"the time page", "http://tockmere-time/time15.asp", true,
         "http://tockmere-time/time15.asp", "tockmere-time", "/time15.asp", 80, "", ""},
        {"a port, a query and a fragment stay in the path", "HTTP://host:8080/a/./b?q=1#f", true,
         "http://host:8080/a/b?q=1#f", "host", "/a/b?q=1#f", 8080, "", ""},
        {"a user name and a password", "http://me:pw@host/p", true, "http://me:pw@host/p", "host",
         "/p", 80, "me", "pw"},
        {"no scheme", "tockmere-time/time15.asp", false, "", "", "", 0, "", ""},
        {"a blank in the host", "http://tockmere time/time15.asp", false, "", "", "", 0, "", ""},
        {"a port past 65535", "http://tockmere-time:70000/time15.asp", false, "", "", "", 0, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char canonical[128] = {};
        DWORD length = sizeof(canonical);
        // ICU_NO_ENCODE is passed because canonicalising with escaping is refused by the subset
        // with ERROR_INVALID_PARAMETER.
        ASSERT_EQ(InternetCanonicalizeUrlA(c.url, canonical, &length, ICU_NO_ENCODE), c.valid);
        if (!c.valid) {
            EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
            continue;
        }
        EXPECT_EQ(std::string(canonical), c.canonical);
        // On success, length excludes the terminator. Asked with 4 bytes, the call fails and sets
        // length to the size needed with the terminator: the time page's 31-character URL needs
        // 32.
        EXPECT_EQ(length, c.canonical.size());
        DWORD small = 4;
        EXPECT_FALSE(InternetCanonicalizeUrlA(c.url, canonical, &small, ICU_NO_ENCODE));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(small, c.canonical.size() + 1);

        char host[64] = {}, path[64] = {}, user[64] = {}, password[64] = {};
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof(parts);
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof(host);
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof(path);
        parts.lpszUserName = user;
        parts.dwUserNameLength = sizeof(user);
        parts.lpszPassword = password;
        parts.dwPasswordLength = sizeof(password);
        // The canonical output is cracked, not the input, and each part is copied into its own
        // 64-byte buffer.
        ASSERT_TRUE(InternetCrackUrlA(canonical, 0, 0, &parts));
        EXPECT_EQ(std::string(host), c.host);
        EXPECT_EQ(std::string(path), c.path);
        EXPECT_EQ(parts.nPort, c.port);
        EXPECT_EQ(std::string(user), c.user);
        EXPECT_EQ(std::string(password), c.password);
        EXPECT_EQ(parts.nScheme, INTERNET_SCHEME_HTTP);
    }
}

}  // namespace
