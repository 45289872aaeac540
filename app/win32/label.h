// MainWindow's labels, drawn by the program itself, and the text of a window as UTF-16.
#pragma once

#include <string>

#include "platform/seam.h"

// The whole text of a window; empty when it has none.
std::wstring WindowTextOf(HWND window);

// Draws a label as WM_DRAWITEM asks: its background in COLOR_BTNFACE, then its text in black and
// in the label's font, on one line, left-aligned and centred vertically, clipped at the label's
// edge, an ampersand shown as itself.
void DrawLabel(const DRAWITEMSTRUCT& item);
