// SetLocalTime for Linux: a local wall-clock time, turned into UTC with the machine's zone, set
// through the system's time service, or by this process when it holds the clock right and no
// time service answers; refused without touching the clock wherever Windows would refuse it.
#include <linux/capability.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/posix/machine_time_zone.h"
#include "platform/posix/timedated_client.h"
#include "platform/seam.h"

// The C library's own wrapper; declared here so that no libcap header is needed.
extern "C" int capget(cap_user_header_t header, cap_user_data_t data);

namespace {

constexpr int kFirstYear = 1601;  // Windows' FILETIME epoch
constexpr int kLastYear = 30827;  // the last year a SYSTEMTIME may carry

constexpr std::int64_t kNanosPerSecond = 1000000000;
// The page gives whole seconds, and its second was already running when the page was made: a
// right clock read at the call shows from the requested instant to a second later, plus the time
// the answer took to arrive and be read. This allowance covers that transit (a slow path across
// continents takes 150 ms one way, a loaded machine adds tens of ms to read and parse). A clock
// within the window is as right as the page can tell, so stepping it would only pull it back.
constexpr std::int64_t kTransitAllowanceNanos = 200 * 1000000;

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// wDayOfWeek is not checked: Windows ignores it too.
bool IsValidRequest(const SYSTEMTIME& t) {
    if (t.wYear < kFirstYear || t.wYear > kLastYear)
        return false;
    if (t.wMonth < 1 || t.wMonth > 12)
        return false;
    if (t.wDay < 1 || t.wDay > DaysInMonth(t.wYear, t.wMonth))
        return false;
    return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// Days from 1970-01-01 to a date of the Gregorian calendar carried back unchanged.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The wall-clock time counted as if it were UTC; the machine's zone then says which instant.
std::int64_t LocalSeconds(const SYSTEMTIME& t) {
    return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 +
           t.wSecond;
}

// The effective set decides: a root process inside a container or under a dropped bounding set
// may be uid 0 and still unable to set the clock itself.
bool HoldsClockRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (capget(&header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

// The clock already shows the requested time to the page's precision: at or after the instant,
// and less than a second plus the transit allowance after it. Worked in whole seconds first,
// since nanoseconds since 1970 overflow 64 bits after the year 2262 and a request may reach 30827.
bool ShowsAlready(const timespec& now, std::int64_t utc, WORD milliseconds) {
    const std::int64_t seconds_ahead = static_cast<std::int64_t>(now.tv_sec) - utc;
    if (seconds_ahead < -1 || seconds_ahead > 2)
        return false;
    const std::int64_t ahead =
        seconds_ahead * kNanosPerSecond + now.tv_nsec - milliseconds * std::int64_t{1000000};
    return ahead >= 0 && ahead < kNanosPerSecond + kTransitAllowanceNanos;
}

std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

BOOL Refuse(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL SetLocalTime(const SYSTEMTIME* lpSystemTime) {
    if (lpSystemTime == nullptr || !IsValidRequest(*lpSystemTime))
        return Refuse(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME& t = *lpSystemTime;
    timespec now{};
    const bool now_known = clock_gettime(CLOCK_REALTIME, &now) == 0;
    // Should the clock not be readable, the local time stands in for the reading: it only picks
    // between the two readings of a repeated hour, and the step below is then always made.
    const std::int64_t now_seconds = now_known ? now.tv_sec : LocalSeconds(t);
    const auto utc = MachineLocalToUtc(LocalSeconds(t), now_seconds);
    if (!utc)
        return Refuse(ERROR_INVALID_DATA);
    if (now_known && ShowsAlready(now, *utc, t.wMilliseconds))
        return TRUE;
    // Linux's clock cannot show a time before 1970, and timedated refuses one at or before it.
    const std::int64_t usec_utc = *utc * 1000000 + t.wMilliseconds * std::int64_t{1000};
    if (usec_utc <= 0)
        return Refuse(ERROR_INVALID_PARAMETER);
    // timedated first, with the clock right too: it also writes the hardware clock, so the time
    // survives a reboot as Windows' does, and notes the change in the journal. A refusal from a
    // service that answers stands; only where none answers does the right count.
    const std::int64_t asked_at = MonotonicNanos();
    const DWORD refusal = AskTimedatedToSetTime(usec_utc);
    if (refusal == ERROR_SUCCESS)
        return TRUE;
    if ((refusal != ERROR_SERVICE_NOT_ACTIVE && refusal != ERROR_TIMEOUT) || !HoldsClockRight())
        return Refuse(refusal);
    // The page's time has aged while the service was asked (a silent one holds the request up to
    // its bound of seconds): set unchanged, the clock would end up that far behind.
    const std::int64_t nanos =
        t.wMilliseconds * std::int64_t{1000000} + MonotonicNanos() - asked_at;
    const timespec when{static_cast<std::time_t>(*utc + nanos / kNanosPerSecond),
                        static_cast<long>(nanos % kNanosPerSecond)};
    if (clock_settime(CLOCK_REALTIME, &when) != 0)
        return Refuse(errno == EPERM ? ERROR_PRIVILEGE_NOT_HELD : ERROR_INVALID_PARAMETER);
    return TRUE;
}
