// The DPI a window is drawn at, and the one conversion of description pixels to device pixels.
#pragma once

#include "platform/seam.h"

// The DPI at which a pixel of the window description is one device pixel.
inline constexpr UINT kDescriptionDpi = 96;

// The DPI of the window's monitor: GetDpiForWindow where the system has it, else the screen's
// LOGPIXELSY, which is all a system before Windows 10 1607 offers.
UINT WindowDpi(HWND window);

// The DPI that the system's stock objects were made for.
UINT SystemDpi();

// A length of the window description in device pixels at `dpi`, rounded to the nearest.
int ToDevicePixels(int description_pixels, UINT dpi);

// DEFAULT_GUI_FONT's face with its height for `dpi`. Where the stock font already has that height
// (always at the system's own DPI) it is the stock font itself; otherwise a new font.
HFONT CreateGuiFont(UINT dpi);

// Lets go of a font from CreateGuiFont; the stock font is left alone.
void ReleaseGuiFont(HFONT font);
