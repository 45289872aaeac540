// MainWindow's labels on GTK, drawn by the program itself.
#pragma once

#include <gtk/gtk.h>

// A label showing `text` (code page 936): one line, black, left-aligned and centred vertically,
// clipped at the label's edge, an ampersand shown as itself; named by its text for accessibility.
GtkWidget* CreateLabel(const char* text);
