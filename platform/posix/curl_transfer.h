// One request's transfer on libcurl for our WinINet subset: the GET's options, and its answer
// pulled read by read through the multi interface, with the session's idle handles reused.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/seam.h"

// A session's idle curl handles, handed to its next requests.
class HandlePool;
std::shared_ptr<HandlePool> NewHandlePool();  // throws std::bad_alloc

// What a request asks of its transfer, read from its handles when it is sent.
struct TransferSettings {
    std::string url;  // from RequestUrl
    bool http_1_0 = false;
    std::string agent;
    bool preconfigured_proxy = false;  // the environment's proxy; otherwise none
    DWORD connect_timeout = 0;  // ms, name lookup included; 0 or INFINITE: libcurl's own limit
    bool reload = false;        // past every cache
    std::vector<std::string> headers;  // the caller's, one line each
};

struct Transfer {
    // A request's curl handles: the easy handle on a multi handle of its own, so that requests
    // on one session made by two threads at once share no curl state.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::weak_ptr<HandlePool> pool;  // the session's, which takes the handles back
    curl_slist* headers = nullptr;
    std::mutex call_guard;  // calls on one request from two threads take turns
    bool sent = false;

    // Filled by curl's callbacks, on the thread that drives the transfer.
    long status = 0;
    bool has_location = false;
    bool headers_final = false;
    std::optional<std::string> content_length;  // the answer's first, trimmed
    std::string body;
    std::size_t body_offset = 0;
    bool paused = false;
    std::uint64_t body_received = 0;
    bool connected = false;
    bool active = false;  // a connection or bytes since the last look at the clock
    std::chrono::steady_clock::time_point last_activity{};
    bool done = false;
    CURLcode result = CURLE_OK;
    bool out_of_memory = false;  // in a callback, which then ended the transfer
    DWORD pending_error = ERROR_SUCCESS;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Ends an unfinished transfer, closing its connection, and gives the handles back reset.
    ~Transfer();
};

// A transfer on one of the pool's idle handle pairs or on new ones; none when curl cannot make
// them.
std::unique_ptr<Transfer> NewTransfer(const std::shared_ptr<HandlePool>& pool);

// Sets the request's options and starts it; the error when curl refuses one.
DWORD StartTransfer(Transfer& t, const TransferSettings& settings);

// Runs the transfer until the final answer's headers are in; ERROR_SUCCESS, or why not.
DWORD AwaitHeaders(Transfer& t, DWORD receive_timeout);

// The final answer's first Content-Length, trimmed, when it has one.
const std::optional<std::string>& ContentLengthText(const Transfer& t);

// Fills `out` with up to `size` body bytes unless the body ends first; `filled` 0 at the end.
// An error after some bytes is kept for the next read, which fails with it.
DWORD ReadBody(Transfer& t, char* out, DWORD size, DWORD receive_timeout, DWORD& filled);
