// MainWindow on Win32: builds the window and its controls at the window's DPI, draws the labels,
// applies the keyboard rules, and serves the two operations that the start/stop control and the
// loop call.
#include "app/win32/main_window.h"

#include <commctrl.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/win32/dpi.h"
#include "app/win32/label.h"
#include "app/win32/resource_ids.h"
#include "app/window_description.h"

namespace {

constexpr wchar_t kWindowClassName[] = L"TockmereMainWindow";
constexpr int kWindowWidth = kMainWindowDescription.outer_width;
constexpr int kWindowHeight = kMainWindowDescription.outer_height;
constexpr DWORD kWindowStyle =
    WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The read of 编辑框1 for another thread, served by the GUI thread's window procedure.
constexpr UINT kReadIntervalMessage = WM_APP + 1;
// How long a reader waits for the GUI thread before it takes the empty text; SMTO_ABORTIFHUNG
// gives up sooner when the GUI thread has stopped serving its queue.
constexpr UINT kReadIntervalTimeoutMs = 5000;

// The live window for readers on other threads; cleared in WM_DESTROY, so a reader that comes
// later never sends to a handle that may already name another window.
std::atomic<HWND> live_main_window{nullptr};

// The control that had the focus when the window was last deactivated (GUI thread only).
HWND focus_before_deactivation = nullptr;

// What the program wired to a click of 按钮1; GUI thread only.
std::function<void()> button1_clicked;

// The DPI the window is laid out for and the font made for it; GUI thread only.
UINT window_dpi = kDescriptionDpi;
HFONT window_font = nullptr;

// Lower siblings must not paint over higher ones: 按钮1 covers the two bottom rows of 标签1.
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;

// How this platform renders a kind of control.
struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD ex_style;
};

ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
            return {WC_BUTTONW, kChildStyle | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE,
                    0};
        case ControlKind::EditBox:
            // No ES_NOHIDESEL: the selection is hidden while the box has no focus.
            return {WC_EDITW, kChildStyle | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case ControlKind::Label:
            break;
    }
    return {WC_STATICW, kChildStyle | SS_OWNERDRAW, 0};
}

bool IsTabStop(HWND control) {
    return (GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) != 0 && IsWindowVisible(control) &&
           IsWindowEnabled(control);
}

// The tab stops in stacking order, topmost first.
std::vector<HWND> TabStops(HWND window) {
    std::vector<HWND> stops;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsTabStop(child))
            stops.push_back(child);
    }
    return stops;
}

// The tab stop with the lowest tab position, scanning from the bottom of the stacking order up
// and keeping the first one found on a tie.
HWND FirstTabStop(HWND window) {
    const std::vector<HWND> stops = TabStops(window);
    HWND first = nullptr;
    int lowest = INT_MAX;
    for (auto stop = stops.rbegin(); stop != stops.rend(); ++stop) {
        const int position =
            DescribedControl(static_cast<ControlId>(GetDlgCtrlID(*stop))).tab_position;
        if (position < lowest) {
            first = *stop;
            lowest = position;
        }
    }
    return first;
}

void MoveFocusToNextTabStop(HWND window, bool backwards) {
    const std::vector<HWND> stops = TabStops(window);
    if (stops.empty())
        return;
    const HWND focus = GetFocus();
    const std::size_t count = stops.size();
    std::size_t next = backwards ? count - 1 : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (stops[i] == focus) {
            next = backwards ? (i + count - 1) % count : (i + 1) % count;
            break;
        }
    }
    SetFocus(stops[next]);
}

void PassFocusOn(HWND window) {
    HWND target = focus_before_deactivation;
    if (target == nullptr || !IsWindow(target) || !IsChild(window, target) || !IsTabStop(target)) {
        target = FirstTabStop(window);
    }
    if (target != nullptr)
        SetFocus(target);
}

// Every control at its described rectangle scaled to `dpi`, and the window and the controls in
// the font for that DPI; the font this replaces is released.
void LayOutForDpi(HWND window, UINT dpi) {
    HFONT font = CreateGuiFont(dpi);
    for (const ControlDescription& control : kMainWindowDescription.controls) {
        HWND child = MainWindowControl(window, control.id);
        if (child == nullptr)
            continue;
        SetWindowPos(child, nullptr, ToDevicePixels(control.rect.left, dpi),
                     ToDevicePixels(control.rect.top, dpi), ToDevicePixels(control.rect.width, dpi),
                     ToDevicePixels(control.rect.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HFONT replaced = window_font;
    window_dpi = dpi;
    window_font = font;
    if (replaced != font)
        ReleaseGuiFont(replaced);
}

bool CreateControls(HWND window, HINSTANCE instance) {
    HWND previous = HWND_TOP;
    for (const ControlDescription& control : kMainWindowDescription.controls) {
        const ControlClass control_class = ClassOf(control.kind);
        const DWORD style = control_class.style | (control.tab_stop ? WS_TABSTOP : 0);
        const std::wstring text = WideFrom936(control.text);
        // Placed by LayOutForDpi.
        HWND child = CreateWindowExW(
            control_class.ex_style, control_class.name, text.c_str(), style, 0, 0, 0, 0, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
        if (child == nullptr)
            return false;
        // The description's order is the stacking order, whatever order creation leaves.
        SetWindowPos(child, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = child;
    }
    LayOutForDpi(window, window_dpi);
    HWND edit = MainWindowControl(window, ControlId::Edit1);
    SendMessageW(edit, EM_LIMITTEXT, 0, 0);
    SendMessageW(edit, EM_SETSEL, 0, 0);
    return true;
}

// Answers a reader on another thread. The request is the reader's heap copy of a shared
// pointer: a reader that has stopped waiting keeps nothing on its stack that this could reach.
void ServeIntervalRead(HWND window, LPARAM request) {
    std::unique_ptr<std::shared_ptr<TextValue>> answer(
        reinterpret_cast<std::shared_ptr<TextValue>*>(request));
    if (answer == nullptr || *answer == nullptr)
        return;
    **answer = TextFromWide(WindowTextOf(MainWindowControl(window, ControlId::Edit1)));
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(w_param) == static_cast<int>(ControlId::Button1) &&
                HIWORD(w_param) == BN_CLICKED) {
                if (button1_clicked)
                    button1_clicked();
                return 0;
            }
            break;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l_param);
            if (item != nullptr && item->CtlType == ODT_STATIC) {
                DrawLabel(*item);
                return TRUE;
            }
            break;
        }
        case WM_ACTIVATE:
            if (LOWORD(w_param) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus != nullptr && IsChild(window, focus))
                    focus_before_deactivation = focus;
            }
            break;  // DefWindowProcW gives the window the focus, and WM_SETFOCUS passes it on
        case WM_SETFOCUS:
            PassFocusOn(window);
            return 0;
        case kReadIntervalMessage:
            ServeIntervalRead(window, l_param);
            return 1;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DPICHANGED: {
            // A move to a monitor of another DPI: the system names the DPI (the same for x and
            // y) and the rectangle that keeps the window's size in the new DPI.
            LayOutForDpi(window, HIWORD(w_param));
            const auto* suggested = reinterpret_cast<const RECT*>(l_param);
            if (suggested != nullptr) {
                SetWindowPos(window, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            }
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        }
        case WM_DESTROY:
            live_main_window.store(nullptr);
            focus_before_deactivation = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The controls are gone by now, and nothing draws in the font any more.
            ReleaseGuiFont(window_font);
            window_font = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, w_param, l_param);
}

HICON LoadAppIcon(HINSTANCE instance, int width_metric, int height_metric) {
    return static_cast<HICON>(LoadImageW(
        instance, MAKEINTRESOURCEW(IDI_TOCKMERE), IMAGE_ICON, GetSystemMetrics(width_metric),
        GetSystemMetrics(height_metric), LR_DEFAULTCOLOR | LR_SHARED));
}

bool RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = MainWindowProc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadAppIcon(instance, SM_CXICON, SM_CYICON);
    window_class.hIconSm = LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = kWindowClassName;
    if (RegisterClassExW(&window_class) != 0)
        return true;
    // A second window in the same process (the window tests) finds the class already there.
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HWND MainWindowControl(HWND window, ControlId id) {
    return GetDlgItem(window, static_cast<int>(id));
}

HWND CreateMainWindow(HINSTANCE instance, std::function<void()> on_button1_click) {
    button1_clicked = std::move(on_button1_click);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    if (!RegisterMainWindowClass(instance))
        return nullptr;

    // Made at the description's size: its DPI is known only once the window exists.
    const std::wstring caption = WideFrom936(kMainWindowDescription.caption);
    HWND window = CreateWindowExW(0, kWindowClassName, caption.c_str(), kWindowStyle, 0, 0,
                                  kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;
    window_dpi = WindowDpi(window);
    window_font = nullptr;

    // Centred on the primary screen's full size, not the work area.
    const int width = ToDevicePixels(kWindowWidth, window_dpi);
    const int height = ToDevicePixels(kWindowHeight, window_dpi);
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    RECT outer{};
    GetWindowRect(window, &outer);
    if (outer.left != left || outer.top != top || outer.right - outer.left != width ||
        outer.bottom - outer.top != height) {
        SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendMessageW(window, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(LoadAppIcon(instance, SM_CXICON, SM_CYICON)));
    SendMessageW(window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON)));

    if (!CreateControls(window, instance)) {
        DestroyWindow(window);
        return nullptr;
    }
    focus_before_deactivation = nullptr;
    live_main_window.store(window);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // Activation normally passes the focus on already; this covers a window shown inactive.
    if (GetFocus() == nullptr || !IsChild(window, GetFocus()))
        PassFocusOn(window);
    return window;
}

bool PreTranslateMainWindowKey(HWND window, const MSG& message) {
    if (message.message != WM_KEYDOWN || window == nullptr)
        return false;
    if (message.hwnd != window && !IsChild(window, message.hwnd))
        return false;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    switch (message.wParam) {
        case VK_ESCAPE:
            if (shift || control || alt)
                return false;
            SendMessageW(window, WM_CLOSE, 0, 0);
            return true;
        case VK_TAB:
            MoveFocusToNextTabStop(window, shift);
            return true;
        case VK_RETURN:
            // No default button; kept from the controls too, so the edit box does not beep.
            return true;
        default:
            return false;
    }
}

int RunMainWindowLoop(HWND window) {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (PreTranslateMainWindowKey(window, message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void SetStartStopCaption(const TextValue& caption) {
    HWND window = live_main_window.load();
    if (window == nullptr)
        return;
    HWND button = MainWindowControl(window, ControlId::Button1);
    SetWindowTextW(button, WideFrom936(caption).c_str());
    UpdateWindow(button);
}

TextValue ReadIntervalText() {
    HWND window = live_main_window.load();
    if (window == nullptr || !IsWindow(window))
        return {};
    auto answer = std::make_shared<TextValue>();
    // Owned by the GUI thread once it serves the request. If it never does (the window went
    // away meanwhile), this small copy is left behind rather than freed under a late answer.
    auto* request = new std::shared_ptr<TextValue>(answer);
    DWORD_PTR served = 0;
    const LRESULT sent =
        SendMessageTimeoutW(window, kReadIntervalMessage, 0, reinterpret_cast<LPARAM>(request),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, kReadIntervalTimeoutMs, &served);
    if (sent == 0 || served == 0)
        return {};
    return *answer;
}
