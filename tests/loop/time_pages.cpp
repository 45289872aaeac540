// The time pages that name their request, and the scripts and run queries over them.
#include "tests/loop/time_pages.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Request indexes count seconds, days are grouped into months of 28 and years of 12 such months,
// so RequestOfClockRequest can invert every date exactly.
constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint64_t kDaysPerMonth = 28;
constexpr unsigned kFirstYear = 2001;

// The Content-Length is the body's byte count, so the client knows where the page ends.
std::string PageAnswer(std::uint64_t index) {
    const std::string body = PageForRequest(index);
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Example: index 90061 gives day_count 1, month_count 0 and second_of_day 3661, so the page names
// year 2001, month 1, day 2, 01:01:01. Day count 28 rolls over to month 2, day 1.
std::string PageForRequest(std::uint64_t index) {
    const std::uint64_t day_count = index / kSecondsPerDay;
    const std::uint64_t month_count = day_count / kDaysPerMonth;
    const std::uint64_t second_of_day = index % kSecondsPerDay;
    char page[160];
    std::snprintf(page, sizeof(page),
                  "<html><body>nyear=%u;nmonth=%u;nday=%u;nhrs=%u;nmin=%u;nsec=%u;</body></html>",
                  static_cast<unsigned>(kFirstYear + month_count / 12),
                  static_cast<unsigned>(1 + month_count % 12),
                  static_cast<unsigned>(1 + day_count % kDaysPerMonth),
                  static_cast<unsigned>(second_of_day / 3600),
                  static_cast<unsigned>(second_of_day / 60 % 60),
                  static_cast<unsigned>(second_of_day % 60));
    return page;
}

std::optional<std::uint64_t> RequestOfClockRequest(const SYSTEMTIME& t) {
    // A date outside the page calendar, such as day 29 or a year before 2001, cannot have come
    // from a page.
    if (t.wYear < kFirstYear || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > kDaysPerMonth || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59) {
        return std::nullopt;
    }
    // This undoes PageForRequest: year 2001, month 1, day 2, 01:01:01 gives months 0 and days 1,
    // then 86400 + 3600 + 60 + 1 = 90061.
    const std::uint64_t months = (t.wYear - kFirstYear) * 12u + (t.wMonth - 1u);
    const std::uint64_t days = months * kDaysPerMonth + (t.wDay - 1u);
    return days * kSecondsPerDay + t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
}

HttpScript PageAtOnce() {
    return {SendMadeStep(PageAnswer), CloseStep()};
}

HttpScript PageAfter(std::chrono::milliseconds delay) {
    return {PauseStep(delay), SendMadeStep(PageAnswer), CloseStep()};
}

HttpScript PageOnRelease(std::chrono::milliseconds delay) {
    return {StallStep(), PauseStep(delay), SendMadeStep(PageAnswer), CloseStep()};
}

std::string TimePageUrl(const ScriptedHttpServer& server, long run) {
    std::string path = "/time15.asp";
    // A negative run leaves the query off, so RunOf reads such requests as -1.
    if (run >= 0)
        path += "?run=" + std::to_string(run);
    return server.Url(path);
}

long RunOf(const ServedRequest& request) {
    // Only the request line is searched, and strtol stops at the first non-digit, so "?run=42"
    // followed by a space gives 42 and a "run=" in a header is ignored.
    const std::string line = request.text.substr(0, request.text.find("\r\n"));
    const std::size_t at = line.find("run=");
    if (at == std::string::npos)
        return -1;
    return std::strtol(line.c_str() + at + 4, nullptr, 10);
}

std::size_t RunRequestCount(const ScriptedHttpServer& server, long run) {
    std::size_t count = 0;
    for (const ServedRequest& request : server.Served()) {
        if (RunOf(request) == run)
            ++count;
    }
    return count;
}

bool RunAnswered(const ScriptedHttpServer& server, long run) {
    // Only the first served request of the run counts, in the server's order.
    for (const ServedRequest& request : server.Served()) {
        if (RunOf(request) == run)
            return request.answered.has_value();
    }
    return false;
}
