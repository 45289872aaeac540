// The program's entry on Windows: what the program wires together, then MainWindow until it
// closes and the process ends.
#include "app/start_stop.h"
#include "app/win32/main_window.h"
#include "app/win32/program.h"
#include "sync/time_service.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // The start/stop control gets the window's two operations and the time service's address;
    // the window gets the control as the click of 按钮1.
    const StartStopWiring control{ReadIntervalText, SetStartStopCaption, kTimeServiceUrl};
    RunProgram(instance, [&control] { OnStartStopClicked(control); });
}
