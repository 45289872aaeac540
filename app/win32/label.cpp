// MainWindow's labels, drawn by the program itself, and the text of a window as UTF-16.
#include "app/win32/label.h"

std::wstring WindowTextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return {};
    // One extra slot because GetWindowTextW counts its terminator in the buffer size; the resize
    // drops it, and any shortfall if the text shrank between the two calls.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

void DrawLabel(const DRAWITEMSTRUCT& item) {
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    const std::wstring text = WindowTextOf(item.hwndItem);
    // WM_GETFONT gives null while the label uses the system font, so the stock GUI font stands in.
    auto font = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
    if (font == nullptr)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // Each DC setting changed here is put back below, in reverse order, so the DC returns to
    // WM_DRAWITEM's caller as it came.
    const HGDIOBJ old_font = SelectObject(item.hDC, font);
    const int old_mode = SetBkMode(item.hDC, TRANSPARENT);
    const COLORREF old_colour = SetTextColor(item.hDC, RGB(0, 0, 0));
    RECT bounds = item.rcItem;
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &bounds,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SetTextColor(item.hDC, old_colour);
    SetBkMode(item.hDC, old_mode);
    SelectObject(item.hDC, old_font);
}
