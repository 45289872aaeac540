// The fetch against a server that drops the connection at every byte offset of a 600-byte answer:
// no crash, no hang, and exactly the body bytes that arrived (none while the head is incomplete).
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/seam.h"
#include "sync/http_get.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/test_process.h"

namespace {

// The loopback server must be reached directly, whatever proxy the calling shell names.
const bool kNoProxy = (UnsetProxyVariables(), true);

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t kAnswerSize = 600;
// Far above what a dropped loopback connection takes to notice, even under a sanitizer or Wine.
constexpr milliseconds kFetchLimit{10000};

// Status line, headers and body, 600 bytes together. The body holds the time page, a zero byte
// and bytes above 0x7F, so a fetch that handled it as a C string or as signed text would show.
struct Answer {
    std::string head;
    std::string body;
    std::string Whole() const { return head + body; }
};

Answer MakeAnswer(bool announce_length) {
    Answer a;
    const std::string page = "nyear=2026;nmonth=12;nday=11;nhrs=17;nmin=44;nsec=29;";
    for (std::size_t body_size = 0;;) {
        a.head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";
        if (announce_length)
            a.head += "Content-Length: " + std::to_string(body_size) + "\r\n";
        a.head += "Cache-Control: no-store\r\n\r\n";
        if (a.head.size() + body_size == kAnswerSize)
            break;
        body_size = kAnswerSize - a.head.size();  // settles once the length's digits do
    }
    a.body = page;
    a.body.push_back('\0');
    for (std::size_t i = 0; a.body.size() + a.head.size() < kAnswerSize; ++i)
        a.body.push_back(static_cast<char>(0x80 + i % 0x7F));
    return a;
}

struct Fetched {
    bool returned = false;
    milliseconds took{0};
    std::string body;
};

// HttpGetBody on a thread of its own, so a hang fails the case instead of the whole run: after the
// limit the server is stopped, which ends the connection on its side.
Fetched FetchWithin(ScriptedHttpServer& server) {
    std::promise<ByteBuffer> promise;
    std::future<ByteBuffer> future = promise.get_future();
    const std::string url = server.Url("/time15.asp");
    const steady_clock::time_point start = steady_clock::now();
    std::thread fetch([&promise, url] { promise.set_value(HttpGetBody(url)); });
    Fetched result;
    result.returned = future.wait_for(kFetchLimit) == std::future_status::ready;
    if (!result.returned)
        server.Stop();
    fetch.join();
    result.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    const ByteBuffer body = future.get();
    result.body.assign(body.begin(), body.end());
    return result;
}

// Every offset natively; under Wine, whose client is slower to set up, every 37th and the edges.
std::vector<std::size_t> CutOffsets(const Answer& a) {
    std::vector<std::size_t> cuts;
    const std::size_t head = a.head.size();
    for (std::size_t cut = 0; cut <= kAnswerSize; ++cut) {
        const bool edge =
            cut <= 1 || cut + 1 == head || cut == head || cut == head + 1 || cut + 1 >= kAnswerSize;
        if (!RunsUnderWine() || cut % 37 == 0 || edge)
            cuts.push_back(cut);
    }
    return cuts;
}

struct DropCase {
    const char* name;
    bool announce_length;
    HttpEnding drop;  // FIN after the bytes, or RST once the client has taken them in
};

const DropCase kDropCases[] = {
    {"announced length, closed", true, HttpEnding::kClose},
    {"announced length, reset", true, HttpEnding::kReset},
    // Without a length a close looks like the body's end: the bytes are still exactly those sent.
    {"no length, closed", false, HttpEnding::kClose},
    {"no length, reset", false, HttpEnding::kReset},
};

TEST(DroppedConnectionTest, ReturnsExactlyTheBodyBytesThatArrived) {
    for (const DropCase& c : kDropCases) {
        SCOPED_TRACE(c.name);
        const Answer answer = MakeAnswer(c.announce_length);
        ASSERT_EQ(answer.Whole().size(), kAnswerSize);
        for (const std::size_t cut : CutOffsets(answer)) {
            SCOPED_TRACE("dropped after " + std::to_string(cut) + " bytes (head " +
                         std::to_string(answer.head.size()) + ")");
            ScriptedHttpServer server(ScriptedAnswer(answer.Whole().substr(0, cut), "",
                                                     std::numeric_limits<std::uint64_t>::max(),
                                                     c.drop));
            ASSERT_TRUE(server.Listening());
            const Fetched fetched = FetchWithin(server);
            ASSERT_TRUE(fetched.returned) << "the fetch hung";
            EXPECT_LT(fetched.took, kFetchLimit);
            const std::string arrived =
                cut > answer.head.size() ? answer.body.substr(0, cut - answer.head.size()) : "";
            // The platform's client under Wine fails the read that meets a reset and drops what
            // it had taken in (all of a body cut short is lost; only one complete to its announced
            // length survives), so there only a prefix of what arrived is sound to ask for.
            if (RunsUnderWine() && c.drop == HttpEnding::kReset) {
                ASSERT_LE(fetched.body.size(), arrived.size());
                EXPECT_EQ(fetched.body, arrived.substr(0, fetched.body.size()));
            } else {
                EXPECT_EQ(fetched.body, arrived);
            }
        }
    }
}

}  // namespace
