// The end-to-end variant's entry on Linux: the product's wiring, with the loopback address from
// TOCKMERE_E2E_URL in place of the time service's.
#include "app/gtk/main_window.h"
#include "app/gtk/program.h"
#include "app/gtk/secure_execution.h"
#include "app/start_stop.h"
#include "tests/e2e/loopback_service_url.h"

int main() {
    if (RefuseSecureExecution())
        return 1;
    const StartStopWiring control{ReadIntervalText, SetStartStopCaption, LoopbackServiceUrl()};
    return RunProgram([&control] { OnStartStopClicked(control); });
}
