// Preloaded into systemd-timedated by the real-services test: each call that would set the clock
// or the hardware clock is written to the file named by TOCKMERE_RECORDED_CLOCK_CALLS and reported
// as done, and never reaches the kernel. Reading calls pass through.
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void Record(const char* format, ...) {
    const char* file = std::getenv("TOCKMERE_RECORDED_CLOCK_CALLS");
    if (file == nullptr)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length <= 0)
        return;
    const auto size = std::min(static_cast<size_t>(length), sizeof line - 1);
    const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(fd, line, size);
    close(fd);
}

// The test starts no request before it has seen this line: the recorder is in place.
[[gnu::constructor]] void Loaded() {
    Record("loaded %ld\n", static_cast<long>(getpid()));
}

// A call that only reads: no mode bit, or only the one that asks for the offset back.
bool OnlyReads(unsigned modes) {
    return modes == 0 || modes == ADJ_OFFSET_SS_READ;
}

}  // namespace

extern "C" int clock_settime(clockid_t clock, const timespec* when) noexcept {
    Record("clock_settime %d %lld %ld\n", static_cast<int>(clock),
           static_cast<long long>(when->tv_sec), when->tv_nsec);
    return 0;
}

extern "C" int settimeofday(const timeval* when, const struct timezone*) noexcept {
    Record("settimeofday %lld\n", when != nullptr ? static_cast<long long>(when->tv_sec) : -1LL);
    return 0;
}

extern "C" int clock_adjtime(clockid_t clock, timex* buffer) noexcept {
    if (!OnlyReads(buffer->modes)) {
        Record("clock_adjtime %d modes %u\n", static_cast<int>(clock), buffer->modes);
        buffer->modes = 0;
    }
    return static_cast<int>(syscall(SYS_clock_adjtime, clock, buffer));
}

extern "C" int adjtimex(timex* buffer) noexcept {
    return clock_adjtime(CLOCK_REALTIME, buffer);
}

extern "C" int ntp_adjtime(timex* buffer) noexcept {
    return clock_adjtime(CLOCK_REALTIME, buffer);
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == RTC_SET_TIME) {
        Record("ioctl RTC_SET_TIME\n");
        return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}
