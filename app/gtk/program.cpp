// The Linux program's run: GTK, MainWindow's loop, and an end that never pulls anything from under
// a synchronisation thread.
#include "app/gtk/program.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "app/gtk/main_window.h"
#include "app/start_stop.h"
#include "sync/http_get.h"

int RunProgram(std::function<void()> on_button1_click) {
    g_set_prgname("tockmere");
    g_set_application_name("Tockmere");
    // Placing the window at its centred position needs X11 (or XWayland); Wayland itself does
    // not let a program place its window.
    gdk_set_allowed_backends("x11,*");
    // The program takes no command line; without a display there is no window and nothing to do.
    if (!gtk_init_check(nullptr, nullptr))
        return 0;
    const int exit_code = RunMainWindowLoop(CreateMainWindow(std::move(on_button1_click)));
    if (!EndSyncAtExit()) {
        // A stopped thread is still inside a fetch: returning would run the static destructors
        // under it (the HTTP session, the queues, the thread table). End the process as it stands.
        std::fflush(nullptr);
        _exit(0);
    }
    CloseHttpSession();
    return exit_code;
}
