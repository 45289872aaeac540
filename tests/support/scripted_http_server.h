// A loopback HTTP server for tests: answers each request by a script of steps (send, pause, stall,
// close, reset), serves connections side by side, and records every request with its times.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

using ServerClock = std::chrono::steady_clock;

enum class HttpStepKind {
    kSend,         // `bytes` as they are
    kSendMade,     // what `make` gives for the request's index
    kSendPattern,  // the first `count` bytes of the generated body (PatternByte), block by block
    kPause,        // `pause`, cut short only by the server's stop
    kStall,        // silence until the client goes (the script ends), a stop, or ReleaseStalls
    kClose,        // the sending side closed (FIN): the request counts as answered
    kReset,        // once the client has taken in what was sent, an abortive close (RST)
};

struct HttpStep {
    HttpStepKind kind = HttpStepKind::kClose;
    std::string bytes;
    std::function<std::string(std::uint64_t index)> make;
    std::uint64_t count = 0;
    std::chrono::milliseconds pause{0};
};

// What the server does with each request once it has read it, step by step. A script that ends
// without closing or resetting closes as kClose does.
using HttpScript = std::vector<HttpStep>;

HttpStep SendStep(std::string bytes);
HttpStep SendMadeStep(std::function<std::string(std::uint64_t index)> make);
HttpStep SendPatternStep(std::uint64_t count);
HttpStep PauseStep(std::chrono::milliseconds pause);
HttpStep StallStep();
HttpStep CloseStep();
HttpStep ResetStep();

// How a scripted answer ends once its bytes are out.
enum class HttpEnding { kClose, kReset, kStall };

// "HTTP/1.0 <status>" and `headers` (whole lines, each ending in CRLF), then the blank line.
std::string ScriptedHead(const std::string& status, const std::string& headers);
// Sends `head` and the first `body_bytes_sent` bytes of `body`, then ends as `ending` says.
HttpScript ScriptedAnswer(std::string head, std::string body,
                          std::uint64_t body_bytes_sent = std::numeric_limits<std::uint64_t>::max(),
                          HttpEnding ending = HttpEnding::kClose);
// Sends a generated body (PatternByte) of `size` bytes, its length announced, then closes.
HttpScript ScriptedGeneratedAnswer(std::uint64_t size);
// Reads the request and never answers.
HttpScript ScriptedSilence();

// Byte `index` of a generated body: not periodic over short spans, so a lost or repeated block
// shows.
std::uint8_t PatternByte(std::uint64_t index);
// The first `size` bytes of the generated body, as one text to compare a received body with.
std::string PatternText(std::uint64_t size);

struct ServedRequest {
    std::uint64_t index = 0;           // order of arrival, from 0
    std::string text;                  // its bytes up to and including its blank line
    ServerClock::time_point accepted;  // its connection taken
    ServerClock::time_point received;  // its blank line read
    std::optional<ServerClock::time_point> answered;  // its sending side closed after the answer
};

// Listens on 127.0.0.1 and an ephemeral port; one thread takes connections and each is served on
// a thread of its own. Stopping (or destruction) ends every pause and stall and joins every thread.
class ScriptedHttpServer {
public:
    explicit ScriptedHttpServer(HttpScript script);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool Listening() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

    // The script for requests read from now on; those under way keep theirs.
    void SetScript(HttpScript script);
    // The stalls of every request received so far end, whether under way or still ahead in its
    // script, and each script goes on with the step after its stall.
    void ReleaseStalls();

    // The bytes of each request received so far.
    std::vector<std::string> Requests() const;
    std::vector<ServedRequest> Served() const;
    std::size_t RequestCount() const;
    // Connections taken so far, whether or not a whole request came on them.
    int Connections() const { return connections_.load(); }
    // Until `count` requests have arrived (true) or `limit` has passed (false).
    bool AwaitRequests(std::size_t count, std::chrono::milliseconds limit) const;

    void Stop();

private:
    struct Connection {
        OwnedSocket socket;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Accept();
    void Serve(Connection& connection, ServerClock::time_point accepted);
    bool Run(SocketHandle client, const HttpStep& step, std::uint64_t index,
             std::uint64_t& released_before);
    bool Stall(SocketHandle client, std::uint64_t released_before);
    void ReapFinished();

    OwnedSocket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex guard_;
    mutable std::condition_variable changed_;  // a request, a release or the stop
    HttpScript script_;
    std::uint64_t releases_ = 0;
    std::vector<ServedRequest> served_;
    std::list<Connection> connections_list_;
    std::thread acceptor_;
};

// A loopback port where nothing listens, held for as long as this lives: bound but not listening,
// so every connection there is refused and no other test can take the port meanwhile.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort() : socket_(BindOnLoopback(port_)) {}

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

private:
    std::uint16_t port_ = 0;
    OwnedSocket socket_;
};
