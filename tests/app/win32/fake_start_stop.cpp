// The window tests' program: the program's run with a stand-in for the start/stop control, which
// sets 按钮1's captions as the real control does and, on each start, reads 编辑框1 once from a
// thread of its own and records it.
#include <cstdio>
#include <string>

#include "app/win32/main_window.h"
#include "app/win32/program.h"
#include "app/window_description.h"

namespace {

HANDLE ReaderThread = nullptr;

// Appends the text read, as hex of its code page 936 bytes, one line per start, to the file that
// the test names in TOCKMERE_TEST_INTERVAL_FILE; nothing is recorded without it.
DWORD WINAPI RecordIntervalRead(LPVOID) {
    const TextValue text = ReadIntervalText();
    char path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("TOCKMERE_TEST_INTERVAL_FILE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    std::string line;
    for (const char byte : text) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", static_cast<unsigned char>(byte));
        line += hex;
    }
    line += '\n';
    if (std::FILE* file = std::fopen(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
    return 0;
}

void StandInClick() {
    if (ReaderThread == nullptr) {
        SetStartStopCaption(kStopCaption);
        ReaderThread = CreateThread(nullptr, 0, RecordIntervalRead, nullptr, 0, nullptr);
        return;
    }
    // The reader ends by itself once it has recorded; only its handle is let go here.
    CloseHandle(ReaderThread);
    ReaderThread = nullptr;
    SetStartStopCaption(kStartCaption);
}

}  // namespace

// A read still in flight when the window closes is ended with the process, as the real control's
// threads are.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    RunProgram(instance, StandInClick);
}
