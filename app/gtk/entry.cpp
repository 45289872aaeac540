// The program's entry on Linux: builds MainWindow, runs the GTK main loop, ends with exit code 0.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/gtk/main_window.h"
#include "app/gtk/secure_execution.h"
#include "app/start_stop.h"
#include "sync/http_get.h"

int main() {
    // Before GTK, libcurl or the C library act on anything from the environment.
    if (RefuseSecureExecution()) return 1;
    g_set_prgname("tockmere");
    g_set_application_name("Tockmere");
    // Placing the window at its centred position needs X11 (or XWayland); Wayland itself does
    // not let a program place its window.
    gdk_set_allowed_backends("x11,*");
    // The program takes no command line; without a display there is no window and nothing to do.
    if (!gtk_init_check(nullptr, nullptr))
        return 0;
    const int exit_code = RunMainWindowLoop(CreateMainWindow());
    if (!EndSyncAtExit()) {
        // A stopped thread is still inside a fetch: returning would run the static destructors
        // under it (the HTTP session, the queues, the thread table). End the process as it stands.
        std::fflush(nullptr);
        _exit(0);
    }
    CloseHttpSession();
    return exit_code;
}
