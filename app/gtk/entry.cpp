// The program's entry on Linux: what the program wires together, then MainWindow until it closes.
#include "app/gtk/main_window.h"
#include "app/gtk/program.h"
#include "app/gtk/secure_execution.h"
#include "app/start_stop.h"
#include "sync/time_service.h"

int main() {
    // Before GTK, libcurl or the C library act on anything from the environment.
    if (RefuseSecureExecution())
        return 1;
    // The start/stop control gets the window's two operations and the time service's address;
    // the window gets the control as the click of 按钮1.
    const StartStopWiring control{ReadIntervalText, SetStartStopCaption, kTimeServiceUrl};
    return RunProgram([&control] { OnStartStopClicked(control); });
}
