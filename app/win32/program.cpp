// The Windows program's run: MainWindow's loop, then the end of the process.
#include "app/win32/program.h"

#include <utility>

#include "app/start_stop.h"
#include "app/win32/main_window.h"
#include "sync/http_get.h"

void RunProgram(HINSTANCE instance, std::function<void()> on_button1_click) {
    HWND window = CreateMainWindow(instance, std::move(on_button1_click));
    // No window, no loop: the program ends at once with 0.
    if (window != nullptr)
        RunMainWindowLoop(window);
    // A thread still inside a fetch keeps the session it uses; ExitProcess ends that thread
    // before any static of the program is torn down under it.
    if (EndSyncAtExit())
        CloseHttpSession();
    ExitProcess(0);
}
