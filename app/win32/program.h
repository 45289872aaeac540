// The Windows program's run, from MainWindow to the end of the process, around what its entry
// wires together.
#pragma once

#include <functional>

#include "platform/seam.h"

// Builds MainWindow with `on_button1_click` as 按钮1's click and runs its message loop until the
// quit message. Then ends synchronisation, closes the HTTP session only when every
// synchronisation thread has ended, and ends the process with exit code 0: ExitProcess ends a
// thread still inside a fetch before anything it uses is torn down. No window: it ends at once.
[[noreturn]] void RunProgram(HINSTANCE instance, std::function<void()> on_button1_click);
