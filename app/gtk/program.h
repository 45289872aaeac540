// The Linux program's run, from the start of GTK to its end, around what its entry wires together.
#pragma once

#include <functional>

// Starts GTK, builds MainWindow with `on_button1_click` as 按钮1's click and runs its loop until
// the window closes. Then ends synchronisation: when every synchronisation thread has ended it
// closes the HTTP session and returns the exit code 0; when one is still inside a fetch it ends the
// process at once with _exit(0), since returning would run the static destructors of what that
// thread may still use. Without a display there is no window and nothing to do: it returns 0.
int RunProgram(std::function<void()> on_button1_click);
