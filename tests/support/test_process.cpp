/*
 * Answers questions about the running test process by asking the platform directly: whether the
 * Windows build runs under Wine, whether the process sees nothing but a loopback interface,
 * figures from /proc/self/status, and which proxy variables to drop from the environment. A /proc
 * file that cannot be opened gives no lines, so the readers fall back to false or -1.
 */
#include "tests/support/test_process.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

bool RunsUnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports wine_get_version and the native one does not, so the export alone tells
    // them apart.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool InsidePrivateNetwork() {
#if defined(_WIN32)
    std::ifstream devices("Z:\\proc\\self\\net\\dev");  // Wine's view of the Unix root
#else
    std::ifstream devices("/proc/self/net/dev");
#endif
    std::string line;
    int interfaces = 0;
    bool only_loopback = true;
    for (int number = 1; std::getline(devices, line); ++number) {
        if (number <= 2)
            continue;  // two heading lines
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Interface names are padded with leading spaces, so the name runs from the first
        // non-space up to the colon: "    lo: 1234 ..." gives "lo".
        const std::string::size_type first = line.find_first_not_of(' ');
        ++interfaces;
        only_loopback = only_loopback && line.substr(first, colon - first) == "lo";
    }
    // An unreadable file counts no interfaces and so gives false rather than true.
    return interfaces > 0 && only_loopback;
}

long ProcessStatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line)) {
        // The colon check keeps a shorter field from matching a longer name that shares its start;
        // strtol skips the blanks after the colon and stops at " kB".
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return -1;
}

void UnsetProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
#if defined(_WIN32)
        // Clears the Win32 environment block and then, through "name=", the C runtime's own copy,
        // since each is read by different callers.
        SetEnvironmentVariableA(name, nullptr);
        std::string assignment(name);
        assignment += '=';
        _putenv(assignment.c_str());
#else
        unsetenv(name);
#endif
    }
}
