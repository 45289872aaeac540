// MainWindow on GTK 3: the one window, its five controls, its keyboard rules and the main loop.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "sync/text_value.h"

// Builds MainWindow from its fixed description, centred on the primary screen, shows it and puts
// the focus in 编辑框1 with the caret before the first character. Gives nullptr when the window
// cannot be created. Call on the GUI thread, after gtk_init. Every click of 按钮1 (mouse, or Space
// while it has the focus) calls `on_button1_click` on the GUI thread.
GtkWidget* CreateMainWindow(std::function<void()> on_button1_click);

// Runs the GTK main loop until MainWindow is destroyed; returns the exit code 0. With no window
// (nullptr) the loop is not entered.
int RunMainWindowLoop(GtkWidget* window);

// Sets the caption of 按钮1 (code page 936), on the GUI thread only.
void SetStartStopCaption(const TextValue& caption);

// The current text of 编辑框1 as code page 936 bytes. Callable from any thread: the GUI thread
// serves it; once the window is gone it returns the empty text at once, never blocking.
TextValue ReadIntervalText();
