// Drives and reads the running program's window from outside, through Win32 only (no pixels):
// used by the window tests to see the controls, click 按钮1 and type on the keyboard.
//
//   window_driver find <ms>        waits for the window captioned "Tockmere"
//   window_driver dump             the window and its controls as one JSON object
//   window_driver caption          按钮1's caption as a JSON string
//   window_driver click [edit]     a real left click on the middle of 按钮1, or of 编辑框1
//                                  (SendInput)
//   window_driver keys <key>...    esc shift+esc ctrl+esc enter tab shift+tab space end right
//                                  shift+right text:<ascii>
//   window_driver wait-gone <ms>   waits until the window is gone
// Exit code 0 on success, 1 when the window is missing or a wait ran out, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD FindTimeoutMs = 10000;

// Polls by caption every 50 ms until the window appears or timeoutMs has passed. The unsigned
// difference of tick counts stays correct across GetTickCount's wraparound. A timeout of 0 means
// exactly one try.
HWND FindMainWindow(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindWindowW(nullptr, L"Tockmere");
        if (window != nullptr)
            return window;
        if (GetTickCount() - start >= timeoutMs)
            return nullptr;
        Sleep(50);
    }
}

std::string Json(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Gives the corners as [left,top,right,bottom], not a width and height.
std::string Json(const RECT& r) {
    char text[64];
    std::snprintf(text, sizeof(text), "[%ld,%ld,%ld,%ld]", static_cast<long>(r.left),
                  static_cast<long>(r.top), static_cast<long>(r.right),
                  static_cast<long>(r.bottom));
    return text;
}

std::string Json(long value) {
    return std::to_string(value);
}

std::string Json(bool value) {
    return value ? "true" : "false";
}

// The text through WM_GETTEXT, which the system carries across processes.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    // A hung or silent window yields "<no answer>" after at most 5 s instead of blocking the
    // driver.
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
        return L"<no answer>";
    }
    // One extra unit for the terminator that WM_GETTEXT writes.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    // Cutting to the count actually copied drops the terminator. It also trims the string if the
    // text shrank between the two messages, and gives empty text if the second message failed.
    text.resize(copied);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// Direct children only, from the top of the Z order down; this order is what the dump reports as
// "z".
std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// Compared case-insensitively. The first match in Z order wins, so "caption" and "click" act on
// the topmost child of the class.
HWND FindChildOfClass(HWND window, const wchar_t* className) {
    for (HWND child : Children(window)) {
        if (lstrcmpiW(ClassOf(child).c_str(), className) == 0)
            return child;
    }
    return nullptr;
}

int Dump(HWND window) {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof(gui);
    // The GUI thread info gives the active and focus windows of another process's thread. If the
    // call fails, the zeroed struct makes "active" and every "focus" read false.
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui);
    RECT outer{};
    GetWindowRect(window, &outer);
    RECT client{};
    GetClientRect(window, &client);

    std::string out = "{\"window\":{";
    out += "\"caption\":" + Json(TextOf(window));
    out += ",\"rect\":" + Json(outer);
    out += ",\"client\":" + Json(client);
    out += ",\"style\":" + Json(static_cast<long>(GetWindowLongW(window, GWL_STYLE)));
    out += ",\"exstyle\":" + Json(static_cast<long>(GetWindowLongW(window, GWL_EXSTYLE)));
    out += ",\"owner\":" + Json(GetWindow(window, GW_OWNER) != nullptr);
    out += ",\"screen\":" +
           Json(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    out += ",\"active\":" + Json(gui.hwndActive == window);
    out += ",\"foreground\":" + Json(GetForegroundWindow() == window);
    out += "},\"controls\":[";
    bool first = true;
    int z = 0;
    for (HWND child : Children(window)) {
        RECT r{};
        GetWindowRect(child, &r);
        // Screen coordinates are turned into the main window's client coordinates, so each
        // control's rect is relative to the client area.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        if (!first)
            out += ",";
        first = false;
        out += "{\"z\":" + Json(static_cast<long>(z++));
        out += ",\"class\":" + Json(ClassOf(child));
        out += ",\"text\":" + Json(TextOf(child));
        out += ",\"rect\":" + Json(r);
        out += ",\"style\":" + Json(static_cast<long>(GetWindowLongW(child, GWL_STYLE)));
        out += ",\"exstyle\":" + Json(static_cast<long>(GetWindowLongW(child, GWL_EXSTYLE)));
        out += ",\"visible\":" + Json(IsWindowVisible(child) != FALSE);
        out += ",\"enabled\":" + Json(IsWindowEnabled(child) != FALSE);
        out += ",\"focus\":" + Json(gui.hwndFocus == child);
        // EM_GETSEL packs the start in the low word and the end in the high word. The dump reuses
        // the rect form, so a selection reads [start,end,0,0].
        if (lstrcmpiW(ClassOf(child).c_str(), L"Edit") == 0) {
            DWORD_PTR selection = 0;
            SendMessageTimeoutW(child, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection);
            out += ",\"selection\":" + Json(RECT{LOWORD(selection), HIWORD(selection), 0, 0});
        }
        out += "}";
    }
    out += "]}";
    std::puts(out.c_str());
    return 0;
}

int Click(HWND window, const wchar_t* className) {
    HWND target = FindChildOfClass(window, className);
    if (target == nullptr)
        return 1;
    RECT r{};
    GetWindowRect(target, &r);
    // Absolute mouse coordinates run from 0 to 65535 across the primary screen.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // The centre pixel is scaled to 0..65535 and rounded to nearest. For example, with a width of
    // 1024 and a centre at 512, (512*65536+512)/1024 gives 32768.
    const LONG x = ((r.left + r.right) / 2 * 65536 + width / 2) / width;
    const LONG y = ((r.top + r.bottom) / 2 * 65536 + height / 2) / height;
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        input.mi.dx = x;
        input.mi.dy = y;
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    // The move, press and release go one at a time, 60 ms apart, so the target sees the pointer
    // arrive before the button goes down.
    for (INPUT& input : inputs) {
        SendInput(1, &input, sizeof(INPUT));
        Sleep(60);
    }
    return 0;
}

void AddKey(std::vector<INPUT>& inputs, WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    // The scan code goes with the virtual key, for readers that look at either.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    // The arrows and End of the separate block, not the keypad's.
    if (key == VK_END || key == VK_RIGHT)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    inputs.push_back(input);
}

// One key with its modifiers held around it.
void AddStroke(std::vector<INPUT>& inputs, WORD key, bool shift, bool control) {
    if (shift)
        AddKey(inputs, VK_SHIFT, false);
    if (control)
        AddKey(inputs, VK_CONTROL, false);
    AddKey(inputs, key, false);
    AddKey(inputs, key, true);
    if (control)
        AddKey(inputs, VK_CONTROL, true);
    if (shift)
        AddKey(inputs, VK_SHIFT, true);
}

// Named tokens must match exactly. Otherwise only "text:" tokens are accepted, and "text:" with
// nothing after it adds no strokes yet counts as valid.
bool StrokesFor(const std::string& token, std::vector<INPUT>& inputs) {
    struct Named {
        const char* name;
        WORD key;
        bool shift;
        bool control;
    };
    static const Named named[] = {
        {"esc", VK_ESCAPE, false, false},     {"shift+esc", VK_ESCAPE, true, false},
        {"ctrl+esc", VK_ESCAPE, false, true}, {"enter", VK_RETURN, false, false},
        {"tab", VK_TAB, false, false},        {"shift+tab", VK_TAB, true, false},
        {"space", VK_SPACE, false, false},    {"end", VK_END, false, false},
        {"right", VK_RIGHT, false, false},    {"shift+right", VK_RIGHT, true, false},
    };
    for (const Named& n : named) {
        if (token == n.name) {
            AddStroke(inputs, n.key, n.shift, n.control);
            return true;
        }
    }
    if (token.rfind("text:", 0) != 0)
        return false;
    for (char c : token.substr(5)) {
        // Going through unsigned char keeps bytes above 127 from sign-extending into large wchar_t
        // values.
        const SHORT scan = VkKeyScanW(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        // A character with no key on the current layout rejects the whole token.
        if (scan == -1)
            return false;
        // The low byte is the virtual key, and bit 0x100 asks for shift. On a US layout, 'A' gives
        // 0x141: key 0x41 with shift held.
        AddStroke(inputs, static_cast<WORD>(scan & 0xFF), (scan & 0x100) != 0, false);
    }
    return true;
}

int Keys(int count, char** tokens) {
    for (int i = 0; i < count; ++i) {
        std::vector<INPUT> inputs;
        // Each token is checked just before it is typed, so an unknown token exits with 2 after
        // the earlier tokens have already been sent.
        if (!StrokesFor(tokens[i], inputs)) {
            std::fprintf(stderr, "unknown key %s\n", tokens[i]);
            return 2;
        }
        for (INPUT& input : inputs) {
            SendInput(1, &input, sizeof(INPUT));
            Sleep(30);
        }
        // The pause after each whole token gives the window time to act on it before the next one.
        Sleep(150);
    }
    return 0;
}

int WaitGone(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    // Returns 0 once no top-level window is captioned "Tockmere", or 1 when the time runs out
    // first.
    while (FindWindowW(nullptr, L"Tockmere") != nullptr) {
        if (GetTickCount() - start >= timeoutMs)
            return 1;
        Sleep(50);
    }
    return 0;
}

DWORD Milliseconds(int argc, char** argv, DWORD fallback) {
    // Reads argv[2] as decimal. Text that is not a number gives 0, so find and wait-gone each make
    // a single check.
    return argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    // Handled before the search, since this command expects the window to be absent.
    if (command == "wait-gone")
        return WaitGone(Milliseconds(argc, argv, FindTimeoutMs));
    // Only "find" takes its wait from the command line; every other command waits up to
    // FindTimeoutMs for the window before acting.
    HWND window =
        FindMainWindow(command == "find" ? Milliseconds(argc, argv, FindTimeoutMs) : FindTimeoutMs);
    if (window == nullptr) {
        std::fprintf(stderr, "no window captioned Tockmere\n");
        return 1;
    }
    if (command == "find")
        return 0;
    if (command == "dump")
        return Dump(window);
    if (command == "caption") {
        HWND button = FindChildOfClass(window, L"Button");
        if (button == nullptr)
            return 1;
        std::puts(Json(TextOf(button)).c_str());
        return 0;
    }
    if (command == "click")
        return Click(window, argc > 2 && std::string(argv[2]) == "edit" ? L"Edit" : L"Button");
    if (command == "keys")
        return Keys(argc - 2, argv + 2);
    return 2;
}
