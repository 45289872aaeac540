// The benchmark's build of the program: the product's wiring, fetching the loopback service that
// the benchmark names in TOCKMERE_BENCH_SERVICE_URL in place of the product's kTimeServiceUrl.
#include <cstdlib>

#include "app/gtk/main_window.h"
#include "app/gtk/program.h"
#include "app/start_stop.h"

int main() {
    const char* url = std::getenv("TOCKMERE_BENCH_SERVICE_URL");
    const StartStopWiring control{ReadIntervalText, SetStartStopCaption,
                                  url != nullptr ? TextValue(url) : TextValue()};
    return RunProgram([&control] { OnStartStopClicked(control); });
}
