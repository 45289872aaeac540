// URL canonicalisation and cracking for our WinINet subset, on libcurl's URL parser.
#include "platform/posix/wininet_url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// curl's URL handle, freed on every path.
struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
};

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
}

// Bytes a request line cannot carry as they are.
std::string EscapeUnsafe(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// One part of InternetCrackUrlA, copied into the caller's buffer with its terminator; false when
// the buffer is too small, which then says the size needed. A part without a buffer and without
// a length is not asked for.
bool GivePart(const std::string& value, LPSTR text, DWORD& length) {
    if (text == nullptr)
        return true;
    if (length <= value.size()) {
        length = static_cast<DWORD>(value.size() + 1);
        return false;
    }
    std::memcpy(text, value.c_str(), value.size() + 1);
    length = static_cast<DWORD>(value.size());
    return true;
}

// Pointers into the URL instead of copies: not offered.
bool AsksForPointers(const URL_COMPONENTSA& c) {
    const auto pointer = [](LPCSTR text, DWORD length) { return text == nullptr && length != 0; };
    return pointer(c.lpszScheme, c.dwSchemeLength) || pointer(c.lpszHostName, c.dwHostNameLength) ||
           pointer(c.lpszUserName, c.dwUserNameLength) ||
           pointer(c.lpszPassword, c.dwPasswordLength) ||
           pointer(c.lpszUrlPath, c.dwUrlPathLength) ||
           pointer(c.lpszExtraInfo, c.dwExtraInfoLength);
}

// The parts of a cracked URL; the port is the scheme's default when the URL names none.
struct UrlParts {
    std::string scheme, user, password, host, path, extra;  // extra: "?query#fragment"
    INTERNET_PORT port = 0;
};

// The fetch canonicalises and cracks the same URL on every pass: each function keeps its last
// answer, so that a pass compares the URL instead of parsing it twice. Only successes are kept.
template <typename Answer>
class LastAnswer {
public:
    bool Find(const std::string& url, Answer& answer) {
        std::lock_guard lock(guard_);
        if (!known_ || url != url_)
            return false;
        answer = answer_;
        return true;
    }
    void Keep(const std::string& url, const Answer& answer) {
        std::lock_guard lock(guard_);
        url_ = url;
        answer_ = answer;
        known_ = true;
    }

private:
    std::mutex guard_;
    bool known_ = false;
    std::string url_;
    Answer answer_;
};

LastAnswer<std::string> last_canonical;
LastAnswer<UrlParts> last_cracked;

DWORD Canonicalize(const std::string& text, std::string& canonical) {
    if (last_canonical.Find(text, canonical))
        return ERROR_SUCCESS;
    UrlHandle url;
    if (url.url == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    if (curl_url_set(url.url, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK)
        return ERROR_INTERNET_INVALID_URL;
    std::optional<std::string> whole = UrlPart(url.url, CURLUPART_URL);
    if (!whole)
        return ERROR_INTERNET_INVALID_URL;
    canonical = std::move(*whole);
    last_canonical.Keep(text, canonical);
    return ERROR_SUCCESS;
}

DWORD Crack(const std::string& text, UrlParts& parts) {
    if (last_cracked.Find(text, parts))
        return ERROR_SUCCESS;
    UrlHandle url;
    if (url.url == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS;
    if (curl_url_set(url.url, CURLUPART_URL, text.c_str(), flags) != CURLUE_OK)
        return ERROR_INTERNET_INVALID_URL;
    parts.scheme = UrlPart(url.url, CURLUPART_SCHEME).value_or("");
    parts.user = UrlPart(url.url, CURLUPART_USER).value_or("");
    parts.password = UrlPart(url.url, CURLUPART_PASSWORD).value_or("");
    parts.host = UrlPart(url.url, CURLUPART_HOST).value_or("");
    const std::string port = UrlPart(url.url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0");
    parts.port = static_cast<INTERNET_PORT>(std::strtoul(port.c_str(), nullptr, 10));
    parts.path = UrlPart(url.url, CURLUPART_PATH).value_or("");
    parts.extra.clear();
    if (const auto query = UrlPart(url.url, CURLUPART_QUERY))
        parts.extra.append("?").append(*query);
    if (const auto fragment = UrlPart(url.url, CURLUPART_FRAGMENT))
        parts.extra.append("#").append(*fragment);
    last_cracked.Keep(text, parts);
    return ERROR_SUCCESS;
}

}  // namespace

std::string RequestUrl(const std::string& host, INTERNET_PORT port, const char* object) {
    // Built by appending: g++ 12 at -O3 misreads concatenations of temporaries as overlaps.
    std::string path;
    if (object == nullptr || object[0] != '/')
        path.push_back('/');
    if (object != nullptr)
        path.append(object);
    std::string url = "http://";
    if (host.find(':') != std::string::npos && host[0] != '[')
        url.append("[").append(host).append("]");  // an IPv6 literal
    else
        url.append(host);
    url.append(":").append(std::to_string(port)).append(EscapeUnsafe(path));
    return url;
}

// Only ICU_NO_ENCODE is offered: the caller escapes nothing and expects nothing escaped.
BOOL InternetCanonicalizeUrlA(LPCSTR lpszUrl, LPSTR lpszBuffer, LPDWORD lpdwBufferLength,
                              DWORD dwFlags) {
    if (lpszUrl == nullptr || lpdwBufferLength == nullptr || dwFlags != ICU_NO_ENCODE)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string canonical;
    try {
        if (const DWORD error = Canonicalize(lpszUrl, canonical); error != ERROR_SUCCESS)
            return Fail(error);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const DWORD needed = static_cast<DWORD>(canonical.size() + 1);
    if (lpszBuffer == nullptr || *lpdwBufferLength < needed) {
        *lpdwBufferLength = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpszBuffer, canonical.c_str(), needed);
    *lpdwBufferLength = needed - 1;
    return TRUE;
}

// Copies of the parts into the caller's buffers; neither decoding nor escaping (flags 0).
BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                       URL_COMPONENTSA* lpUrlComponents) {
    if (lpszUrl == nullptr || lpUrlComponents == nullptr || dwFlags != 0 ||
        lpUrlComponents->dwStructSize < sizeof(URL_COMPONENTSA) ||
        AsksForPointers(*lpUrlComponents)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    try {
        UrlParts parts;
        const DWORD error = Crack(
            dwUrlLength == 0 ? std::string(lpszUrl) : std::string(lpszUrl, dwUrlLength), parts);
        if (error != ERROR_SUCCESS)
            return Fail(error);
        URL_COMPONENTSA& c = *lpUrlComponents;
        if (parts.scheme == "http")
            c.nScheme = INTERNET_SCHEME_HTTP;
        else if (parts.scheme == "https")
            c.nScheme = INTERNET_SCHEME_HTTPS;
        else
            c.nScheme = INTERNET_SCHEME_UNKNOWN;
        c.nPort = parts.port;
        // Without a place for the extra information, the path keeps the query and the fragment.
        if (c.lpszExtraInfo == nullptr)
            parts.path += parts.extra;
        bool fits = GivePart(parts.scheme, c.lpszScheme, c.dwSchemeLength);
        fits = GivePart(parts.user, c.lpszUserName, c.dwUserNameLength) && fits;
        fits = GivePart(parts.password, c.lpszPassword, c.dwPasswordLength) && fits;
        fits = GivePart(parts.host, c.lpszHostName, c.dwHostNameLength) && fits;
        fits = GivePart(parts.path, c.lpszUrlPath, c.dwUrlPathLength) && fits;
        fits = GivePart(parts.extra, c.lpszExtraInfo, c.dwExtraInfoLength) && fits;
        return fits ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}
