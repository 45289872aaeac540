// The scripted test server over raw TCP (see loopback_socket.h), so the same tests run natively
// and, under Wine, against the platform's own HTTP client.
#include "tests/support/scripted_http_server.h"

#include <algorithm>
#include <iterator>

namespace {

// Every wait on a socket is at most this long, so that a stop or a release is seen quickly.
constexpr std::chrono::milliseconds kPoll(20);
// After its answer, how long a connection waits for the client to close first: closing with the
// client's bytes unread would reset the connection.
constexpr std::chrono::seconds kLinger(3);
constexpr std::size_t kLargestRequest = 1 << 20;
constexpr std::size_t kBlock = 1 << 16;

HttpStep Step(HttpStepKind kind) {
    HttpStep step;
    step.kind = kind;
    return step;
}

// Whether the client has closed its side (or the connection failed); reads and drops what it sent.
bool ClientGone(SocketHandle client) {
    char scratch[512];
    return Readable(client, kPoll) && Receive(client, scratch, sizeof(scratch)) <= 0;
}

}  // namespace

HttpStep SendStep(std::string bytes) {
    HttpStep step = Step(HttpStepKind::kSend);
    step.bytes = std::move(bytes);
    return step;
}

HttpStep SendMadeStep(std::function<std::string(std::uint64_t index)> make) {
    HttpStep step = Step(HttpStepKind::kSendMade);
    step.make = std::move(make);
    return step;
}

HttpStep SendPatternStep(std::uint64_t count) {
    HttpStep step = Step(HttpStepKind::kSendPattern);
    step.count = count;
    return step;
}

HttpStep PauseStep(std::chrono::milliseconds pause) {
    HttpStep step = Step(HttpStepKind::kPause);
    step.pause = pause;
    return step;
}

HttpStep StallStep() {
    return Step(HttpStepKind::kStall);
}

HttpStep CloseStep() {
    return Step(HttpStepKind::kClose);
}

HttpStep ResetStep() {
    return Step(HttpStepKind::kReset);
}

std::string ScriptedHead(const std::string& status, const std::string& headers) {
    return "HTTP/1.0 " + status + "\r\n" + headers + "\r\n";
}

HttpScript ScriptedAnswer(std::string head, std::string body, std::uint64_t body_bytes_sent,
                          HttpEnding ending) {
    if (body_bytes_sent < body.size())
        body.resize(static_cast<std::size_t>(body_bytes_sent));
    HttpScript script{SendStep(std::move(head) + body)};
    switch (ending) {
        case HttpEnding::kClose:
            script.push_back(CloseStep());
            break;
        case HttpEnding::kReset:
            script.push_back(ResetStep());
            break;
        case HttpEnding::kStall:
            script.push_back(StallStep());
            break;
    }
    return script;
}

HttpScript ScriptedGeneratedAnswer(std::uint64_t size) {
    const std::string head =
        ScriptedHead("200 OK", "Content-Length: " + std::to_string(size) + "\r\n");
    return {SendStep(head), SendPatternStep(size), CloseStep()};
}

HttpScript ScriptedSilence() {
    return {StallStep()};
}

std::uint8_t PatternByte(std::uint64_t index) {
    return static_cast<std::uint8_t>((index % 251 + (index / 251) * 7) & 0xFF);
}

std::string PatternText(std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(PatternByte(i));
    return text;
}

ScriptedHttpServer::ScriptedHttpServer(HttpScript script) : script_(std::move(script)) {
    listener_ = ListenOnLoopback(64, port_);
    if (listener_.Valid())
        acceptor_ = std::thread([this] { Accept(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    Stop();
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedHttpServer::SetScript(HttpScript script) {
    std::lock_guard lock(guard_);
    script_ = std::move(script);
}

void ScriptedHttpServer::ReleaseStalls() {
    {
        std::lock_guard lock(guard_);
        ++releases_;
    }
    changed_.notify_all();
}

std::vector<std::string> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(guard_);
    std::vector<std::string> texts;
    for (const ServedRequest& request : served_)
        texts.push_back(request.text);
    return texts;
}

std::vector<ServedRequest> ScriptedHttpServer::Served() const {
    std::lock_guard lock(guard_);
    return served_;
}

std::size_t ScriptedHttpServer::RequestCount() const {
    std::lock_guard lock(guard_);
    return served_.size();
}

bool ScriptedHttpServer::AwaitRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(guard_);
    return changed_.wait_for(lock, limit, [&] { return served_.size() >= count; });
}

void ScriptedHttpServer::Stop() {
    {
        std::lock_guard lock(guard_);
        stopping_ = true;
        // Wakes a send that a silent client has blocked, and every wait for the client.
        for (Connection& connection : connections_list_) {
            if (connection.socket.Valid())
                ShutdownBoth(connection.socket.Get());
        }
    }
    changed_.notify_all();
    if (acceptor_.joinable()) {
        // A connection of our own wakes the acceptor at once from its wait for the next one.
        const OwnedSocket wake = ConnectToLoopback(port_);
        acceptor_.join();
    }
    std::list<Connection> left;
    {
        std::lock_guard lock(guard_);
        left.swap(connections_list_);
    }
    for (Connection& connection : left) {
        if (connection.thread.joinable())
            connection.thread.join();
    }
    listener_.Close();
}

void ScriptedHttpServer::Accept() {
    while (!stopping_) {
        ReapFinished();
        OwnedSocket client = AcceptWithin(listener_.Get(), kPoll);
        if (!client.Valid())
            continue;
        const auto accepted = ServerClock::now();
        std::lock_guard lock(guard_);
        if (stopping_)
            break;  // Stop has already woken the connections it saw; this may be its own
        ++connections_;
        Connection& connection = connections_list_.emplace_back();
        connection.socket = std::move(client);
        connection.thread = std::thread([this, &connection, accepted] {
            Serve(connection, accepted);
            {
                // Under the guard, so that Stop never shuts down a socket number reused since.
                std::lock_guard closing(guard_);
                connection.socket.Close();
            }
            connection.done = true;
        });
    }
}

void ScriptedHttpServer::ReapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(guard_);
        for (auto it = connections_list_.begin(); it != connections_list_.end();) {
            const auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), connections_list_, it);
            it = next;
        }
    }
    for (Connection& connection : finished)
        connection.thread.join();
}

void ScriptedHttpServer::Serve(Connection& connection, ServerClock::time_point accepted) {
    const SocketHandle client = connection.socket.Get();
    // The whole request first: closing with unread bytes would reset on its own.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (stopping_ || request.size() > kLargestRequest)
            return;
        if (!Readable(client, kPoll))
            continue;
        const int got = Receive(client, buffer, sizeof(buffer));
        if (got <= 0)
            return;  // the client went before its request was complete: nothing arrived
        request.append(buffer, static_cast<std::size_t>(got));
    }
    HttpScript script;
    std::uint64_t index = 0;
    // Counted from the request's arrival, not from its stall: a test that sees the request and
    // releases at once must release it, however late this thread reaches the stall.
    std::uint64_t released_before = 0;
    {
        std::lock_guard lock(guard_);
        index = served_.size();
        served_.push_back({index, request, accepted, ServerClock::now(), std::nullopt});
        script = script_;
        released_before = releases_;
    }
    changed_.notify_all();
    if (script.empty() ||
        (script.back().kind != HttpStepKind::kClose && script.back().kind != HttpStepKind::kReset &&
         script.back().kind != HttpStepKind::kStall)) {
        script.push_back(CloseStep());
    }
    for (const HttpStep& step : script) {
        if (stopping_ || !Run(client, step, index, released_before))
            return;
    }
}

// One step; false when the connection is over (the client went, the server stops, or it closed).
bool ScriptedHttpServer::Run(SocketHandle client, const HttpStep& step, std::uint64_t index,
                             std::uint64_t& released_before) {
    switch (step.kind) {
        case HttpStepKind::kSend:
            return SendAll(client, step.bytes.data(), step.bytes.size());
        case HttpStepKind::kSendMade: {
            const std::string bytes = step.make(index);
            return SendAll(client, bytes.data(), bytes.size());
        }
        case HttpStepKind::kSendPattern: {
            // Made block by block in one buffer as it goes out, so that a large body is never
            // held whole, nor left behind in freed blocks (a sanitizer's quarantine counts them).
            std::string block(kBlock, '\0');
            for (std::uint64_t at = 0; at < step.count; at += kBlock) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(step.count - at, kBlock));
                for (std::size_t i = 0; i < n; ++i)
                    block[i] = static_cast<char>(PatternByte(at + i));
                if (stopping_ || !SendAll(client, block.data(), n))
                    return false;
            }
            return true;
        }
        case HttpStepKind::kPause: {
            std::unique_lock lock(guard_);
            return !changed_.wait_for(lock, step.pause, [&] { return stopping_.load(); });
        }
        case HttpStepKind::kStall: {
            if (!Stall(client, released_before))
                return false;
            // A later stall in the same script waits for a release of its own.
            std::lock_guard lock(guard_);
            released_before = releases_;
            return true;
        }
        case HttpStepKind::kClose: {
            ShutdownSend(client);
            {
                std::lock_guard lock(guard_);
                served_[static_cast<std::size_t>(index)].answered = ServerClock::now();
            }
            const auto give_up = ServerClock::now() + kLinger;
            while (!stopping_ && ServerClock::now() < give_up && !ClientGone(client)) {
            }
            return false;
        }
        case HttpStepKind::kReset:
            AwaitTakenIn(client);
            ResetOnClose(client);
            return false;
    }
    return false;
}

// Until a release after `released_before` (true), or the client goes or the server stops (false).
bool ScriptedHttpServer::Stall(SocketHandle client, std::uint64_t released_before) {
    for (;;) {
        {
            std::lock_guard lock(guard_);
            if (releases_ != released_before)
                return true;
        }
        if (stopping_ || ClientGone(client))
            return false;
    }
}

std::string RefusingLoopbackPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
