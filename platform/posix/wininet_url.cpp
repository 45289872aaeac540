// URL canonicalisation and cracking for our WinINet subset, on libcurl's URL parser.
#include "platform/posix/wininet_url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <new>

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

}  // namespace

std::optional<std::string> RequestUrl(const std::string& host, INTERNET_PORT port,
                                      const char* object) {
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
    UrlHandle check;
    if (check.url == nullptr ||
        curl_url_set(check.url, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    return url;
}

// Only ICU_NO_ENCODE is offered: the caller escapes nothing and expects nothing escaped.
BOOL InternetCanonicalizeUrlA(LPCSTR lpszUrl, LPSTR lpszBuffer, LPDWORD lpdwBufferLength,
                              DWORD dwFlags) {
    if (lpszUrl == nullptr || lpdwBufferLength == nullptr || dwFlags != ICU_NO_ENCODE)
        return Fail(ERROR_INVALID_PARAMETER);
    UrlHandle url;
    if (url.url == nullptr)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    if (curl_url_set(url.url, CURLUPART_URL, lpszUrl, flags) != CURLUE_OK)
        return Fail(ERROR_INTERNET_INVALID_URL);
    std::optional<std::string> text;
    try {
        text = UrlPart(url.url, CURLUPART_URL);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (!text)
        return Fail(ERROR_INTERNET_INVALID_URL);
    const DWORD needed = static_cast<DWORD>(text->size() + 1);
    if (lpszBuffer == nullptr || *lpdwBufferLength < needed) {
        *lpdwBufferLength = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpszBuffer, text->c_str(), needed);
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
        const std::string whole =
            dwUrlLength == 0 ? std::string(lpszUrl) : std::string(lpszUrl, dwUrlLength);
        UrlHandle url;
        if (url.url == nullptr)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS;
        if (curl_url_set(url.url, CURLUPART_URL, whole.c_str(), flags) != CURLUE_OK)
            return Fail(ERROR_INTERNET_INVALID_URL);
        const std::string scheme = UrlPart(url.url, CURLUPART_SCHEME).value_or("");
        const std::string user = UrlPart(url.url, CURLUPART_USER).value_or("");
        const std::string password = UrlPart(url.url, CURLUPART_PASSWORD).value_or("");
        const std::string host = UrlPart(url.url, CURLUPART_HOST).value_or("");
        const std::string port = UrlPart(url.url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0");
        std::string path = UrlPart(url.url, CURLUPART_PATH).value_or("");
        std::string extra;
        if (const auto query = UrlPart(url.url, CURLUPART_QUERY))
            extra.append("?").append(*query);
        if (const auto fragment = UrlPart(url.url, CURLUPART_FRAGMENT))
            extra.append("#").append(*fragment);

        URL_COMPONENTSA& c = *lpUrlComponents;
        if (scheme == "http")
            c.nScheme = INTERNET_SCHEME_HTTP;
        else if (scheme == "https")
            c.nScheme = INTERNET_SCHEME_HTTPS;
        else
            c.nScheme = INTERNET_SCHEME_UNKNOWN;
        c.nPort = static_cast<INTERNET_PORT>(std::strtoul(port.c_str(), nullptr, 10));
        // Without a place for the extra information, the path keeps the query and the fragment.
        if (c.lpszExtraInfo == nullptr)
            path += extra;
        bool fits = GivePart(scheme, c.lpszScheme, c.dwSchemeLength);
        fits = GivePart(user, c.lpszUserName, c.dwUserNameLength) && fits;
        fits = GivePart(password, c.lpszPassword, c.dwPasswordLength) && fits;
        fits = GivePart(host, c.lpszHostName, c.dwHostNameLength) && fits;
        fits = GivePart(path, c.lpszUrlPath, c.dwUrlPathLength) && fits;
        fits = GivePart(extra, c.lpszExtraInfo, c.dwExtraInfoLength) && fits;
        return fits ? TRUE : Fail(ERROR_INSUFFICIENT_BUFFER);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}
