// The transfer under our WinINet subset: one GET on libcurl's multi interface, its body held
// at most 64 KiB ahead of the caller's reads, and the session's idle curl handles reused.
#include "platform/posix/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// Body bytes held here at most before the transfer is paused until the caller reads.
constexpr std::size_t kBufferLimit = 64 * 1024;
// Idle handle pairs a session keeps: making a multi handle opens a socket pair for its
// wake-ups, and the fetch makes one request after another on the one session. Two suffice for a
// worker that starts while the last one ends.
constexpr std::size_t kMaxIdlePairs = 2;

struct CurlPair {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

void CleanUp(CurlPair pair) {
    if (pair.easy != nullptr)
        curl_easy_cleanup(pair.easy);
    if (pair.multi != nullptr)
        curl_multi_cleanup(pair.multi);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::string_view();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

class HandlePool {
public:
    HandlePool() { idle_.reserve(kMaxIdlePairs); }
    ~HandlePool() {
        for (const CurlPair& pair : idle_)
            CleanUp(pair);
    }
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // An idle pair, or none.
    CurlPair Take() {
        std::lock_guard lock(guard_);
        if (idle_.empty())
            return CurlPair{};
        const CurlPair pair = idle_.back();
        idle_.pop_back();
        return pair;
    }
    // Keeps a reset pair; false when the pool is full and the caller must clean it up.
    bool Give(CurlPair pair) {
        std::lock_guard lock(guard_);
        if (idle_.size() >= kMaxIdlePairs)
            return false;
        idle_.push_back(pair);  // within the reserved room: never throws
        return true;
    }

private:
    std::mutex guard_;
    std::vector<CurlPair> idle_;
};

namespace {
bool SetFixedOptions(CURL* e);
}  // namespace

std::shared_ptr<HandlePool> NewHandlePool() {
    return std::make_shared<HandlePool>();
}

// Removing the easy handle ends an unfinished transfer and closes its connection, with any
// paused data. The options that differ between requests are all set again by the next one.
Transfer::~Transfer() {
    const CurlPair pair{easy, multi};
    const bool reusable = easy != nullptr && multi != nullptr &&
                          curl_multi_remove_handle(multi, easy) == CURLM_OK &&
                          curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr) == CURLE_OK;
    // A session gone by now has taken its pool with it.
    const std::shared_ptr<HandlePool> keeper = reusable ? pool.lock() : nullptr;
    if (!keeper || !keeper->Give(pair))
        CleanUp(pair);
    if (headers != nullptr)
        curl_slist_free_all(headers);  // only now that no handle points at the list
}

std::unique_ptr<Transfer> NewTransfer(const std::shared_ptr<HandlePool>& pool) {
    auto t = std::make_unique<Transfer>();
    const CurlPair idle = pool ? pool->Take() : CurlPair{};
    t->pool = pool;
    t->easy = idle.easy != nullptr ? idle.easy : curl_easy_init();
    t->multi = idle.multi != nullptr ? idle.multi : curl_multi_init();
    if (t->easy == nullptr || t->multi == nullptr)
        return nullptr;  // the destructor cleans up the one that was made
    if (idle.easy == nullptr && !SetFixedOptions(t->easy))
        return nullptr;
    return t;
}

namespace {

// ---- curl's callbacks
// ----------------------------------------------------------------------------

// The callbacks run inside libcurl's C code: memory running out there ends the transfer, and
// no exception crosses it.
std::size_t OnHeaderLine(Transfer& t, std::string_view line) {
    t.active = true;
    if (line.starts_with("HTTP/")) {
        // A new answer: an interim one, or the next hop of a redirect.
        t.content_length.reset();
        t.has_location = false;
        t.headers_final = false;
        t.status = 0;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos)
            t.status = std::strtol(line.data() + space + 1, nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        const bool interim = t.status >= 100 && t.status < 200;
        const bool followed =
            t.status >= 300 && t.status < 400 && t.status != 304 && t.has_location;
        if (!interim && !followed) {
            t.headers_final = true;
        } else if (followed) {
            t.connected = false;  // the next hop connects anew, under the connect time-out
        }
    } else if (StartsWithNoCase(line, "location:")) {
        t.has_location = true;
    } else if (StartsWithNoCase(line, "content-length:") && !t.content_length) {
        t.content_length = std::string(Trim(line.substr(std::strlen("content-length:"))));
    }
    return line.size();
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        return OnHeaderLine(t, std::string_view(data, size * count));
    } catch (const std::bad_alloc&) {
        t.out_of_memory = true;
        return 0;
    }
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!t.headers_final)
        return length;  // the body of an answer that is not the final one
    if (t.body.size() - t.body_offset >= kBufferLimit) {
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try {
        t.body.append(data, length);
    } catch (const std::bad_alloc&) {
        t.out_of_memory = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t.body_received += length;
    t.active = true;
    return length;
}

int OnConnected(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.active = true;
    return CURL_PREREQFUNC_OK;
}

// The options every request shares, set once on a new easy handle and kept while the session
// reuses it.
bool SetFixedOptions(CURL* e) {
    bool ok = curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    // Redirects are followed as the platform's client follows them, staying on HTTP.
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK;
    // The body runs to the end of the connection, however long the answer says it is.
    ok = ok && curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    // The multi handle serves one request after another: each looks its host up anew, as on a
    // new handle, so no address outlives the request that found it.
    ok = ok && curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // A request dropped during a name lookup must not wait for the resolver thread.
    ok = ok && curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected) == CURLE_OK;
    return ok;
}

DWORD ErrorForCode(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// Why a finished transfer failed.
DWORD ErrorFor(const Transfer& t) {
    return t.out_of_memory ? ERROR_NOT_ENOUGH_MEMORY : ErrorForCode(t.result);
}

// Runs the transfer until `ready` holds or it ends; ERROR_SUCCESS, or the error that stopped
// the wait, such as `receive_timeout` ms without a byte once connected. Nothing but the
// transfer's own end or its time-outs ends the wait, as with the platform's synchronous calls.
template <typename Ready>
DWORD Drive(Transfer& t, DWORD receive_timeout, Ready ready) {
    for (;;) {
        int running = 0;
        const CURLMcode step = curl_multi_perform(t.multi, &running);
        if (step == CURLM_OUT_OF_MEMORY)
            return ERROR_NOT_ENOUGH_MEMORY;
        if (step != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                t.done = true;
                t.result = message->data.result;
            }
        }
        if (ready() || t.done)
            return ERROR_SUCCESS;
        // The callbacks only mark that something came: one clock reading a round suffices.
        const Clock::time_point now = Clock::now();
        if (t.active) {
            t.active = false;
            t.last_activity = now;
        }
        int wait_ms = 1000;
        if (t.connected && receive_timeout != 0 && receive_timeout != INFINITE) {
            const auto quiet =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity)
                    .count();
            if (quiet >= receive_timeout)
                return ERROR_INTERNET_TIMEOUT;
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, receive_timeout - quiet));
        }
        curl_multi_poll(t.multi, nullptr, 0, wait_ms, nullptr);
    }
}

// The announced length of the final answer, when it has a readable one.
std::optional<std::uint64_t> AnnouncedLength(const Transfer& t) {
    const std::optional<std::string>& text = ContentLengthText(t);
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(text->c_str(), nullptr, 10);
}

}  // namespace

DWORD StartTransfer(Transfer& t, const TransferSettings& s) {
    for (const std::string& line : s.headers) {
        curl_slist* longer = curl_slist_append(t.headers, line.c_str());
        if (longer == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        t.headers = longer;
    }
    if (s.reload) {
        // Past every cache, HTTP/1.0 ones included.
        for (const char* line : {"Pragma: no-cache", "Cache-Control: no-cache"}) {
            curl_slist* longer = curl_slist_append(t.headers, line);
            if (longer == nullptr)
                return ERROR_NOT_ENOUGH_MEMORY;
            t.headers = longer;
        }
    }
    // Every option that may differ between requests is set here, each time, so nothing of an
    // earlier request on the same handles reaches this one.
    CURL* e = t.easy;
    const long version = s.http_1_0 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
    // Name lookup and connecting together, as the platform's connect time-out counts them; 0 is
    // libcurl's default.
    const long connect_timeout = s.connect_timeout == INFINITE ? 0 : s.connect_timeout;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, s.url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, version) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT,
                                s.agent.empty() ? nullptr : s.agent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK;
    // The preconfigured proxy is left to libcurl, which reads http_proxy and no_proxy from the
    // environment: Linux's convention for the system's proxy settings.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, s.preconfigured_proxy ? nullptr : "") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQDATA, &t) == CURLE_OK;
    ok = ok && curl_multi_add_handle(t.multi, e) == CURLM_OK;
    return ok ? ERROR_SUCCESS : ERROR_INTERNET_INTERNAL_ERROR;
}

DWORD AwaitHeaders(Transfer& t, DWORD receive_timeout) {
    const DWORD error = Drive(t, receive_timeout, [&] { return t.headers_final; });
    if (error != ERROR_SUCCESS)
        return error;
    if (t.headers_final)
        return ERROR_SUCCESS;
    return t.result == CURLE_OK ? ERROR_HTTP_INVALID_SERVER_RESPONSE : ErrorFor(t);
}

const std::optional<std::string>& ContentLengthText(const Transfer& t) {
    return t.content_length;
}

DWORD ReadBody(Transfer& t, char* out, DWORD size, DWORD receive_timeout, DWORD& filled) {
    filled = 0;
    if (t.pending_error != ERROR_SUCCESS)
        return t.pending_error;
    const std::optional<std::uint64_t> announced = AnnouncedLength(t);
    DWORD error = ERROR_SUCCESS;
    t.active = false;
    t.last_activity = Clock::now();  // each read may wait its own receive time-out
    // Like the platform's synchronous read: fill the buffer unless the body ends first.
    while (filled < size) {
        const std::size_t held = t.body.size() - t.body_offset;
        if (held > 0) {
            const std::size_t take = std::min<std::size_t>(held, size - filled);
            std::memcpy(out + filled, t.body.data() + t.body_offset, take);
            filled += static_cast<DWORD>(take);
            t.body_offset += take;
            if (t.body_offset * 2 >= t.body.size()) {
                t.body.erase(0, t.body_offset);
                t.body_offset = 0;
            }
            if (t.paused && t.body.size() - t.body_offset < kBufferLimit) {
                t.paused = false;
                // May deliver held data at once. When that fails (memory ran out), libcurl has
                // dropped the data yet would go on: the body ends here, with no gap handed on.
                const CURLcode resumed = curl_easy_pause(t.easy, CURLPAUSE_CONT);
                if (resumed != CURLE_OK) {
                    error = t.out_of_memory ? ERROR_NOT_ENOUGH_MEMORY : ErrorForCode(resumed);
                    break;
                }
            }
            continue;
        }
        if (t.done) {
            if (t.result != CURLE_OK) {
                error = ErrorFor(t);
            } else if (announced && t.body_received < *announced) {
                error = ERROR_INTERNET_CONNECTION_ABORTED;  // closed before the announced end
            }
            break;
        }
        error = Drive(t, receive_timeout, [&] { return t.body.size() > t.body_offset; });
        if (error != ERROR_SUCCESS)
            break;
    }
    if (error != ERROR_SUCCESS && filled > 0) {
        t.pending_error = error;  // the bytes that came first are delivered; the next read fails
        return ERROR_SUCCESS;
    }
    return error;
}
