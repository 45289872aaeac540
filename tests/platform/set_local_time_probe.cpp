// One clock request through the Linux SetLocalTime, made once a line arrives on stdin (so that
// its caller can first arrange what the system services will see of this process), then its
// result and last error printed as "result=R error=E".
//   set_local_time_probe YEAR MONTH DAY HOUR MINUTE SECOND
#include <cstdio>
#include <cstdlib>

#include "platform/seam.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fputs("usage: set_local_time_probe YEAR MONTH DAY HOUR MINUTE SECOND\n", stderr);
        return 2;
    }
    WORD fields[6];
    for (int i = 0; i < 6; ++i)
        fields[i] = static_cast<WORD>(std::strtoul(argv[i + 1], nullptr, 10));
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 2;
    // The day of the week is not read on Linux.
    const SYSTEMTIME t{fields[0], fields[1], 0, fields[2], fields[3], fields[4], fields[5], 0};
    SetLastError(ERROR_SUCCESS);
    const BOOL result = SetLocalTime(&t);
    std::printf("result=%d error=%lu\n", result != FALSE ? 1 : 0,
                static_cast<unsigned long>(GetLastError()));
    return 0;
}
