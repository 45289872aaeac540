// Time pages that name the request they answer, and the scripts that serve them from the scripted
// loopback server: at once, after a pause, or once the test releases them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/seam.h"
#include "tests/support/scripted_http_server.h"

// The time page for request `index`: six fields whose date counts `index` seconds from
// 2001-01-01 00:00:00 in months of 28 days, so every request's page names another date.
std::string PageForRequest(std::uint64_t index);
// The request a clock request came from, read back from the date of its page; none for any other.
std::optional<std::uint64_t> RequestOfClockRequest(const SYSTEMTIME& t);

// Each request's page, with its length, then the close.
HttpScript PageAtOnce();
HttpScript PageAfter(std::chrono::milliseconds delay);
// Silence until ReleaseStalls, then the page `delay` later, as if its answer had been late; a
// client that goes first ends it.
HttpScript PageOnRelease(std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// "http://127.0.0.1:<port>/time15.asp", with "?run=<run>" when run is 0 or more.
std::string TimePageUrl(const ScriptedHttpServer& server, long run = -1);
// The number after "run=" in the request's target; -1 without one.
long RunOf(const ServedRequest& request);
// Requests of `run` so far, and whether the first of them has been answered.
std::size_t RunRequestCount(const ScriptedHttpServer& server, long run);
bool RunAnswered(const ScriptedHttpServer& server, long run);
