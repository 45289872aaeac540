// MainWindow at the text size in force, in a real X server: the window and each control at the
// described figures times the text scale, each label's whole text inside its label as Pango lays
// it out, and a change of the text size while the window is up. The run names the scales it sets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/gtk/code_page.h"
#include "app/gtk/gobject_unref.h"
#include "app/window_description.h"
#include "tests/app/gtk/main_window_fixture.h"

namespace {

using namespace std::chrono_literals;

double FromEnvironment(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atof(value) : fallback;
}

int Scaled(int value, double scale) {
    return static_cast<int>(std::lround(value * scale));
}

// The widget that renders a described control: a label by its accessible name, the entry and the
// button by their kinds.
GtkWidget* WidgetOf(GtkWidget* window, const ControlDescription& control) {
    const std::string text = Utf8From936(control.text);
    return FindControl(window, [&](GtkWidget* widget) -> bool {
        switch (control.kind) {
            case ControlKind::EditBox:
                return GTK_IS_ENTRY(widget);
            case ControlKind::PushButton:
                return GTK_IS_BUTTON(widget);
            case ControlKind::Label:
                return GTK_IS_DRAWING_AREA(widget) &&
                       text == atk_object_get_name(gtk_widget_get_accessible(widget));
        }
        return false;
    });
}

// Runs the main loop until `laid_out` holds or patience runs out.
template <typename Predicate>
bool LoopUntil(Predicate laid_out) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!laid_out()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        RunPendingWork();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ScaledWindowTest : public MainWindowFixture {
protected:
    void TearDown() override {
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", xft_dpi_at_start_, nullptr);
        MainWindowFixture::TearDown();
    }

    // The scale the window is laid out at, read from its width.
    double LaidOutScale() {
        int width = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, nullptr);
        return width / static_cast<double>(kMainWindowDescription.outer_width);
    }

    bool ControlsAt(double scale) {
        for (const ControlDescription& control : kMainWindowDescription.controls) {
            GtkAllocation place{};
            gtk_widget_get_allocation(WidgetOf(window_, control), &place);
            if (std::abs(place.x - Scaled(control.rect.left, scale)) > 1 ||
                std::abs(place.y - Scaled(control.rect.top, scale)) > 1 ||
                std::abs(place.width - Scaled(control.rect.width, scale)) > 1 ||
                std::abs(place.height - Scaled(control.rect.height, scale)) > 1)
                return false;
        }
        return true;
    }

    // The whole window and every control at the described figures times one scale, at least
    // `least` (within a pixel of rounding), and each label's whole text, as Pango lays it out in
    // the label's font, inside the label.
    void ExpectLaidOutAtLeastAt(double least) {
        ASSERT_TRUE(LoopUntil([&] {
            return LaidOutScale() >= least - 0.005 && LaidOutScale() <= least * 1.1 &&
                   ControlsAt(LaidOutScale());
        })) << "laid out at "
            << LaidOutScale() << ", at least " << least << " wanted";
        const double scale = LaidOutScale();
        // Above the DPI's own scale only by what glyph widths rounded at each size add.
        EXPECT_LE(scale, least * 1.1);
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), nullptr, &height);
        EXPECT_NEAR(height, Scaled(kMainWindowDescription.outer_height, scale), 1);
        for (const ControlDescription& control : kMainWindowDescription.controls) {
            if (control.kind != ControlKind::Label)
                continue;
            SCOPED_TRACE(control.name);
            GtkWidget* label = WidgetOf(window_, control);
            std::unique_ptr<PangoLayout, GObjectUnref> layout(
                gtk_widget_create_pango_layout(label, Utf8From936(control.text).c_str()));
            int text_width = 0;
            int text_height = 0;
            pango_layout_get_pixel_size(layout.get(), &text_width, &text_height);
            EXPECT_LE(text_width, gtk_widget_get_allocated_width(label))
                << "the whole text fits the label's width";
            EXPECT_LE(text_height, gtk_widget_get_allocated_height(label));
        }
    }

    const int xft_dpi_at_start_ = [] {
        int xft_dpi = 0;
        g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
        return xft_dpi;
    }();
};

TEST_F(ScaledWindowTest, WindowIsTheDescribedOneAtTheTextScaleInForce) {
    // GDK_SCALE is GTK's: its pixels here are still the description's, drawn that many times.
    EXPECT_EQ(gdk_window_get_scale_factor(gtk_widget_get_window(window_)),
              static_cast<int>(FromEnvironment("TOCKMERE_EXPECTED_WINDOW_SCALE", 1)));
    const double text_scale = FromEnvironment("TOCKMERE_EXPECTED_TEXT_SCALE", 1.0);
    ExpectLaidOutAtLeastAt(text_scale);
    if (text_scale == 1.0) {
        EXPECT_EQ(LaidOutScale(), 1.0) << "222 by 169 exactly at the default text size";
    }
}

TEST_F(ScaledWindowTest, ChangeOfTheTextSizeWhileUpLaysTheWindowOutAgain) {
    // Xft.dpi as the desktop's text scaling sets it; GDK_DPI_SCALE applies on top.
    const double text_scale = FromEnvironment("TOCKMERE_EXPECTED_TEXT_SCALE", 1.0);
    for (const int dpi : {192, 120, 96}) {
        SCOPED_TRACE(dpi);
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi * 1024, nullptr);
        ExpectLaidOutAtLeastAt(dpi / 96.0 * text_scale);
    }
}

}  // namespace
