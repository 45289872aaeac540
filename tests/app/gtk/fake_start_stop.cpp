// The window's test program: the program's run with a stand-in for the start/stop control, which
// toggles the caption as the real control does and, on every start, reads 编辑框1 once from a
// thread of its own.
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/gtk/main_window.h"
#include "app/gtk/program.h"
#include "app/window_description.h"

namespace {

bool started = false;

// Appends the text read, as code page 936 bytes and one line per start, to the file the test
// names; the product itself reads no environment.
void RecordIntervalText() {
    TextValue text = ReadIntervalText();
    const char* path = std::getenv("TOCKMERE_TEST_INTERVAL_FILE");
    if (path == nullptr)
        return;
    std::ofstream record(path, std::ios::binary | std::ios::app);
    record << text << '\n';
}

void StandInClick() {
    if (!started) {
        SetStartStopCaption(kStopCaption);
        std::thread(RecordIntervalText).detach();
        started = true;
    } else {
        SetStartStopCaption(kStartCaption);
        started = false;
    }
}

}  // namespace

// The stand-in's one read ends by itself; the real control, never started, has nothing to end.
int main() {
    return RunProgram(StandInClick);
}
