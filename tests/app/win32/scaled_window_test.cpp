// MainWindow at the screen's DPI and after a move to a monitor of another DPI, in process: the
// rectangles, the font the window is drawn in, and each label's whole text in its label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/win32/main_window.h"

namespace {

constexpr int kDescriptionDpi = 96;

int Scaled(int value, int dpi) {
    return MulDiv(value, dpi, kDescriptionDpi);
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

void Pump() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

RECT ClientRectOf(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

HFONT FontOf(HWND control) {
    return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

LONG CellHeight(HFONT font) {
    LOGFONTW face{};
    GetObjectW(font, sizeof(face), &face);
    return face.lfHeight < 0 ? -face.lfHeight : face.lfHeight;
}

// The extent of the label's whole text, drawn on one line in the font the label draws with.
SIZE DrawnTextExtent(HWND label) {
    wchar_t text[256] = {};
    const int length = GetWindowTextW(label, text, 256);
    HDC dc = GetDC(label);
    const HGDIOBJ old_font = SelectObject(dc, FontOf(label));
    RECT bounds{0, 0, 0, 0};
    DrawTextW(dc, text, length, &bounds, DT_CALCRECT | DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old_font);
    ReleaseDC(label, dc);
    return {bounds.right - bounds.left, bounds.bottom - bounds.top};
}

class ScaledWindowTest : public testing::Test {
protected:
    void SetUp() override {
        window = CreateMainWindow(GetModuleHandleW(nullptr), [] {});
        ASSERT_NE(window, nullptr);
        Pump();
    }

    void TearDown() override {
        if (IsWindow(window))
            DestroyWindow(window);
        Pump();
    }

    // Every control at its described rectangle times dpi/96 (within a pixel of rounding), in a
    // font of the height for that DPI, with each label's whole text inside its label.
    void ExpectLaidOutFor(int dpi, LONG font_height) {
        const LONG stock_height = CellHeight(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
        for (const ControlDescription& control : kMainWindowDescription.controls) {
            SCOPED_TRACE(control.name);
            HWND child = MainWindowControl(window, control.id);
            const RECT r = ClientRectOf(window, child);
            EXPECT_NEAR(r.left, Scaled(control.rect.left, dpi), 1);
            EXPECT_NEAR(r.top, Scaled(control.rect.top, dpi), 1);
            EXPECT_NEAR(r.right - r.left, Scaled(control.rect.width, dpi), 1);
            EXPECT_NEAR(r.bottom - r.top, Scaled(control.rect.height, dpi), 1);
            const HFONT font = FontOf(child);
            ASSERT_NE(font, nullptr);
            EXPECT_NEAR(CellHeight(font), font_height, 1);
            // At the system's DPI the stock font is already the right one, and is used itself.
            if (font_height == stock_height) {
                EXPECT_EQ(font, GetStockObject(DEFAULT_GUI_FONT));
            }
            if (control.kind != ControlKind::Label)
                continue;
            const SIZE extent = DrawnTextExtent(child);
            EXPECT_LE(extent.cx, r.right - r.left) << "the whole text fits the label's width";
            EXPECT_LE(extent.cy, r.bottom - r.top);
        }
    }

    HWND window = nullptr;
};

TEST_F(ScaledWindowTest, WindowIsTheDescribedOneScaledToTheScreensDpi) {
    const int dpi = ScreenDpi();
    // The test run names the DPI its Wine prefix was set up with; without it, whatever it is.
    if (const char* expected = std::getenv("TOCKMERE_EXPECTED_DPI")) {
        ASSERT_EQ(dpi, std::atoi(expected)) << "the prefix's LogPixels reached the screen";
    }
    RECT outer{};
    GetWindowRect(window, &outer);
    const int width = Scaled(kMainWindowDescription.outer_width, dpi);
    const int height = Scaled(kMainWindowDescription.outer_height, dpi);
    EXPECT_EQ(outer.right - outer.left, width);
    EXPECT_EQ(outer.bottom - outer.top, height);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2) << "centred";
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    const LONG stock_height = CellHeight(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    ExpectLaidOutFor(dpi, stock_height);
}

TEST_F(ScaledWindowTest, DpiChangeLaysTheWindowOutAgainInAFontForTheNewDpi) {
    const int system_dpi = ScreenDpi();
    const LONG stock_height = CellHeight(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    struct Case {
        const char* name;
        int dpi;
        RECT given;  // the rectangle the system proposes with the change
    };
    const Case cases[] = {
        {"to a monitor at 192 dpi", 192, {40, 30, 40 + 444, 30 + 338}},
        {"on to one at 120 dpi", 120, {500, 60, 500 + 278, 60 + 211}},
        {"to one at 96 dpi", 96, {0, 0, 222, 169}},
        {"to one at 144 dpi", 144, {10, 20, 10 + 333, 20 + 254}},
        {"back to the system's own DPI",
         system_dpi,
         {5, 5, 5 + Scaled(222, system_dpi), 5 + Scaled(169, system_dpi)}},
    };
    HFONT previous = FontOf(MainWindowControl(window, ControlId::Label1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RECT given = c.given;
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                     reinterpret_cast<LPARAM>(&given));
        Pump();
        RECT outer{};
        GetWindowRect(window, &outer);
        EXPECT_EQ(outer.left, c.given.left);
        EXPECT_EQ(outer.top, c.given.top);
        EXPECT_EQ(outer.right, c.given.right);
        EXPECT_EQ(outer.bottom, c.given.bottom);
        ExpectLaidOutFor(c.dpi, MulDiv(stock_height, c.dpi, system_dpi));
        HFONT font = FontOf(MainWindowControl(window, ControlId::Label1));
        // A font made for one DPI is let go once another replaces it; the stock one never.
        if (previous != font && previous != GetStockObject(DEFAULT_GUI_FONT)) {
            EXPECT_EQ(GetObjectType(previous), 0u) << "the replaced font was released";
        }
        EXPECT_NE(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), 0u);
        previous = font;
    }
}

}  // namespace
