// MainWindow on Win32: the one window, its five controls, its keyboard rules and the message loop.
#pragma once

#include <functional>
#include <string>

#include "app/win32/code_page.h"
#include "app/window_description.h"
#include "platform/seam.h"
#include "sync/text_value.h"

// The control of MainWindow `window` with this identity.
HWND MainWindowControl(HWND window, ControlId id);

// Builds MainWindow from its fixed description, shows it and puts the focus in 编辑框1.
// Gives the null handle when the window cannot be created. Every click of 按钮1 (mouse, or Space
// while it has the focus) calls `on_button1_click` on the GUI thread.
HWND CreateMainWindow(HINSTANCE instance, std::function<void()> on_button1_click);

// The keyboard rules of MainWindow, applied to a message before it is dispatched: true when the
// message was handled here and must not reach the control.
bool PreTranslateMainWindowKey(HWND window, const MSG& message);

// Runs the GUI thread's message loop until the quit message; returns the exit code 0.
int RunMainWindowLoop(HWND window);

// Sets the caption of 按钮1 (code page 936), on the GUI thread only.
void SetStartStopCaption(const TextValue& caption);

// The current text of 编辑框1 as code page 936 bytes. Callable from any thread: the GUI thread
// serves it; once the window is gone it returns the empty text at once, never blocking.
TextValue ReadIntervalText();
