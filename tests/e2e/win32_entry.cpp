// The end-to-end variant's entry on Windows: the product's wiring, with the loopback address from
// TOCKMERE_E2E_URL in place of the time service's.
#include "app/start_stop.h"
#include "app/win32/main_window.h"
#include "app/win32/program.h"
#include "tests/e2e/loopback_service_url.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const StartStopWiring control{ReadIntervalText, SetStartStopCaption, LoopbackServiceUrl()};
    RunProgram(instance, [&control] { OnStartStopClicked(control); });
}
