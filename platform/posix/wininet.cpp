// WinINet's synchronous HTTP subset for Linux, as far as the fetch calls it: the handle tree, its
// options, and the request calls that hand over to the transfer on libcurl.
#include <curl/curl.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/curl_transfer.h"
#include "platform/posix/wininet_url.h"
#include "platform/seam.h"

namespace {

// A platform client's defaults: a minute to find and reach the host, half a minute of silence
// before a receive gives up (see docs/http-client.md).
constexpr DWORD kDefaultConnectTimeout = 60000;
constexpr DWORD kDefaultReceiveTimeout = 30000;
constexpr DWORD kFlagAsync = 0x10000000;  // INTERNET_FLAG_ASYNC: not offered

enum class Kind { kSession, kConnection, kRequest };

// One struct for the three kinds of handle: a session, a connection on it, a request on that.
struct Object {
    Kind kind = Kind::kSession;
    std::shared_ptr<Object> parent;  // keeps the settings a child reads alive
    std::uintptr_t handle = 0;
    std::optional<DWORD> connect_timeout, receive_timeout;
    // Session.
    std::string agent;
    DWORD access_type = INTERNET_OPEN_TYPE_DIRECT;
    std::shared_ptr<HandlePool> pool;  // freed with the session's last reference
    // Connection.
    std::string host;
    INTERNET_PORT port = 0;
    // Request.
    std::string url;
    bool http_1_0 = false;
    bool reload = false;
    std::unique_ptr<Transfer> transfer;
};

// The handle table. Values only grow, so a closed handle's value is never given out again and a
// late call with it fails instead of reaching someone else's request. The guard also covers the
// settings, and is held only for short bookkeeping.
std::mutex guard;
std::map<std::uintptr_t, std::shared_ptr<Object>> table;
std::uintptr_t next_handle = 0x1000;

std::once_flag curl_ready;
bool curl_usable = false;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HINTERNET FailHandle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

std::shared_ptr<Object> Lookup(HINTERNET handle, std::optional<Kind> kind) {
    std::lock_guard lock(guard);
    const auto found = table.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (kind && found->second->kind != *kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return found->second;
}

HINTERNET Register(const std::shared_ptr<Object>& object) {
    std::lock_guard lock(guard);
    object->handle = next_handle;
    next_handle += 4;
    table.emplace(object->handle, object);
    return reinterpret_cast<HINTERNET>(object->handle);
}

// The nearest setting on the handle or its ancestors; called under the guard.
DWORD EffectiveTimeout(const Object& object, std::optional<DWORD> Object::*field, DWORD fallback) {
    for (const Object* at = &object; at != nullptr; at = at->parent.get()) {
        if (at->*field)
            return *(at->*field);
    }
    return fallback;
}

DWORD ReceiveTimeoutOf(const Object& request) {
    std::lock_guard lock(guard);
    return EffectiveTimeout(request, &Object::receive_timeout, kDefaultReceiveTimeout);
}

// The caller's header text, one trimmed line each; (DWORD)-1 as the length reads to the 0.
std::vector<std::string> SplitHeaderText(LPCSTR text, DWORD length) {
    std::vector<std::string> lines;
    if (text == nullptr)
        return lines;
    const std::string all =
        length == static_cast<DWORD>(-1) ? std::string(text) : std::string(text, length);
    const char* blanks = " \t\r\n";
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(at, end - at);
        const std::size_t first = line.find_first_not_of(blanks);
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(blanks) - first + 1));
        at = end + 1;
    }
    return lines;
}

// What the request's transfer needs from it and its ancestors, read under the guard.
TransferSettings SettingsOf(const Object& request, std::vector<std::string> headers) {
    std::lock_guard lock(guard);
    const Object* session = &request;
    while (session->parent)
        session = session->parent.get();
    TransferSettings s;
    s.url = request.url;
    s.http_1_0 = request.http_1_0;
    s.reload = request.reload;
    s.agent = session->agent;
    s.preconfigured_proxy = session->access_type == INTERNET_OPEN_TYPE_PRECONFIG;
    s.connect_timeout = EffectiveTimeout(request, &Object::connect_timeout, kDefaultConnectTimeout);
    s.headers = std::move(headers);
    return s;
}

}  // namespace

// The access is DIRECT or PRECONFIG; a named proxy list is not offered.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR /*lpszProxy*/,
                        LPCSTR /*lpszProxyBypass*/, DWORD dwFlags) {
    if ((dwFlags & kFlagAsync) != 0 || (dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
                                        dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG)) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    std::call_once(curl_ready,
                   [] { curl_usable = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!curl_usable)
        return FailHandle(ERROR_INTERNET_INTERNAL_ERROR);
    try {
        auto session = std::make_shared<Object>();
        session->kind = Kind::kSession;
        session->agent = lpszAgent != nullptr ? lpszAgent : "";
        session->access_type = dwAccessType;
        session->pool = NewHandlePool();
        return Register(session);
    } catch (const std::bad_alloc&) {
        return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The user name and password are not sent: the time page asks for none.
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR /*lpszUserName*/, LPCSTR /*lpszPassword*/, DWORD dwService,
                           DWORD /*dwFlags*/, DWORD_PTR /*dwContext*/) {
    auto session = Lookup(hInternet, Kind::kSession);
    if (!session)
        return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP || lpszServerName == nullptr ||
        *lpszServerName == '\0') {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    try {
        auto connection = std::make_shared<Object>();
        connection->kind = Kind::kConnection;
        connection->parent = session;
        connection->host = lpszServerName;
        connection->port =
            nServerPort == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : nServerPort;
        return Register(connection);
    } catch (const std::bad_alloc&) {
        return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// The time-outs on any handle; the session's proxy, DIRECT or PRECONFIG; proxy credentials on a
// connection or request only as the empty texts that ask for none.
BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                        DWORD dwBufferLength) {
    auto object = Lookup(hInternet, std::nullopt);
    if (!object)
        return FALSE;
    if (lpBuffer == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(guard);
    switch (dwOption) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
        case INTERNET_OPTION_RECEIVE_TIMEOUT: {
            if (dwBufferLength < sizeof(DWORD))
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            DWORD value = 0;
            std::memcpy(&value, lpBuffer, sizeof(value));
            (dwOption == INTERNET_OPTION_CONNECT_TIMEOUT ? object->connect_timeout
                                                         : object->receive_timeout) = value;
            return TRUE;
        }
        case INTERNET_OPTION_PROXY: {
            if (object->kind != Kind::kSession)
                return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            if (dwBufferLength < sizeof(INTERNET_PROXY_INFO))
                return Fail(ERROR_INSUFFICIENT_BUFFER);
            const auto& info = *static_cast<const INTERNET_PROXY_INFO*>(lpBuffer);
            if (info.dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
                info.dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG) {
                return Fail(ERROR_INVALID_PARAMETER);
            }
            object->access_type = info.dwAccessType;
            return TRUE;
        }
        case INTERNET_OPTION_PROXY_USERNAME:
        case INTERNET_OPTION_PROXY_PASSWORD:
            if (object->kind == Kind::kSession)
                return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            if (dwBufferLength > 0 && *static_cast<const char*>(lpBuffer) != '\0')
                return Fail(ERROR_INVALID_PARAMETER);
            return TRUE;
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
}

// A GET, HTTP/1.0 or 1.1, without a referrer or a list of accepted types.
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                           LPCSTR lpszVersion, LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR /*dwContext*/) {
    auto connection = Lookup(hConnect, Kind::kConnection);
    if (!connection)
        return nullptr;
    const bool get = lpszVerb == nullptr || *lpszVerb == '\0' || std::strcmp(lpszVerb, "GET") == 0;
    const bool referrer = lpszReferrer != nullptr && *lpszReferrer != '\0';
    const bool accept_types = lplpszAcceptTypes != nullptr && lplpszAcceptTypes[0] != nullptr;
    if (!get || referrer || accept_types)
        return FailHandle(ERROR_INVALID_PARAMETER);
    try {
        auto request = std::make_shared<Object>();
        request->kind = Kind::kRequest;
        request->parent = connection;
        request->http_1_0 = lpszVersion != nullptr && std::strcmp(lpszVersion, "HTTP/1.0") == 0;
        request->reload = (dwFlags & INTERNET_FLAG_RELOAD) != 0;
        std::shared_ptr<HandlePool> pool;
        {
            std::lock_guard lock(guard);
            request->url = RequestUrl(connection->host, connection->port, lpszObjectName);
            pool = connection->parent->pool;
        }
        request->transfer = NewTransfer(pool);
        if (!request->transfer)
            return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
        return Register(request);
    } catch (const std::bad_alloc&) {
        return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Returns once the final answer's headers are in; no request body.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength) {
    auto request = Lookup(hRequest, Kind::kRequest);
    if (!request)
        return FALSE;
    if (lpOptional != nullptr && dwOptionalLength > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    Transfer& t = *request->transfer;
    std::lock_guard call(t.call_guard);
    if (t.sent)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    DWORD error = ERROR_SUCCESS;
    try {
        error =
            StartTransfer(t, SettingsOf(*request, SplitHeaderText(lpszHeaders, dwHeadersLength)));
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error != ERROR_SUCCESS)
        return Fail(error);
    t.sent = true;
    error = AwaitHeaders(t, ReceiveTimeoutOf(*request));
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// The Content-Length header's text; no other header, and no index of repeated ones.
BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
    auto request = Lookup(hRequest, Kind::kRequest);
    if (!request)
        return FALSE;
    if (lpdwBufferLength == nullptr || lpdwIndex != nullptr ||
        dwInfoLevel != HTTP_QUERY_CONTENT_LENGTH) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    Transfer& t = *request->transfer;
    std::lock_guard call(t.call_guard);
    if (!t.headers_final)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    const std::optional<std::string>& value = ContentLengthText(t);
    if (!value)
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    const DWORD needed = static_cast<DWORD>(value->size() + 1);
    if (lpBuffer == nullptr || *lpdwBufferLength < needed) {
        *lpdwBufferLength = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpBuffer, value->c_str(), needed);
    *lpdwBufferLength = needed - 1;
    return TRUE;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead) {
    if (lpdwNumberOfBytesRead == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    *lpdwNumberOfBytesRead = 0;
    auto request = Lookup(hFile, Kind::kRequest);
    if (!request)
        return FALSE;
    if (lpBuffer == nullptr && dwNumberOfBytesToRead > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    Transfer& t = *request->transfer;
    std::lock_guard call(t.call_guard);
    if (!t.sent || !t.headers_final)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    DWORD filled = 0;
    DWORD error = ERROR_SUCCESS;
    try {
        error = ReadBody(t, static_cast<char*>(lpBuffer), dwNumberOfBytesToRead,
                         ReceiveTimeoutOf(*request), filled);
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error != ERROR_SUCCESS)
        return Fail(error);
    *lpdwNumberOfBytesRead = filled;
    return TRUE;
}

// Closing is safe only while no call is being made with the handle, as WinINet says: a call
// under way is not ended by it. Should one be, its own reference keeps the object alive until it
// returns, and the last reference frees it. Children are closed before their parent, as WinINet
// asks; one that is not keeps what it reads of its parent alive and stays valid until closed.
BOOL InternetCloseHandle(HINTERNET hInternet) {
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(guard);
        const auto found = table.find(reinterpret_cast<std::uintptr_t>(hInternet));
        if (found == table.end())
            return Fail(ERROR_INVALID_HANDLE);
        object = found->second;
        table.erase(found);
    }
    return TRUE;  // the object goes with the last reference, outside the guard
}
