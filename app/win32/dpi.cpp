// The DPI a window is drawn at, the conversion of description pixels to device pixels, and the
// window's font at that DPI. The per-window DPI calls are looked up at run time, so the program
// still starts on Windows 7, where user32 lacks them.
#include "app/win32/dpi.h"

namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetDpiForSystemFunction = UINT(WINAPI*)();

// A function of user32 by name, or null where this Windows lacks it.
template <typename Function>
Function User32Function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
        return nullptr;
    // Through the generic function pointer type, which converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

UINT ScreenLogPixelsY() {
    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return kDescriptionDpi;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDescriptionDpi;
}

// MulDiv's rounding to the nearest, for an int and a DPI.
int Scale(int value, UINT numerator, UINT denominator) {
    return MulDiv(value, static_cast<int>(numerator), static_cast<int>(denominator));
}

}  // namespace

UINT WindowDpi(HWND window) {
    static const auto get_dpi_for_window =
        User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (get_dpi_for_window != nullptr && window != nullptr) {
        const UINT dpi = get_dpi_for_window(window);
        if (dpi != 0)
            return dpi;
    }
    return ScreenLogPixelsY();
}

UINT SystemDpi() {
    static const auto get_dpi_for_system =
        User32Function<GetDpiForSystemFunction>("GetDpiForSystem");
    if (get_dpi_for_system != nullptr) {
        const UINT dpi = get_dpi_for_system();
        if (dpi != 0)
            return dpi;
    }
    return ScreenLogPixelsY();
}

int ToDevicePixels(int description_pixels, UINT dpi) {
    return Scale(description_pixels, dpi, kDescriptionDpi);
}

HFONT CreateGuiFont(UINT dpi) {
    const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The stock font is made once, for the system's DPI, not for each monitor's: its height
    // scales from there, or a window at 144 dpi on a 144 dpi system would get it twice enlarged.
    const UINT system_dpi = SystemDpi();
    LOGFONTW face{};
    if (dpi == system_dpi || GetObjectW(stock, sizeof(face), &face) != sizeof(face))
        return stock;
    face.lfHeight = Scale(face.lfHeight, dpi, system_dpi);
    face.lfWidth = Scale(face.lfWidth, dpi, system_dpi);
    HFONT scaled = CreateFontIndirectW(&face);
    return scaled != nullptr ? scaled : stock;
}

void ReleaseGuiFont(HFONT font) {
    if (font != nullptr && font != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(font);
}
