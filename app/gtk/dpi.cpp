// How much larger the window's texts are drawn than at 96 dpi and 100 %, and the one conversion
// of description pixels to the window's layout pixels.
#include "app/gtk/dpi.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/gtk/code_page.h"
#include "app/gtk/gobject_unref.h"
#include "app/window_description.h"

namespace {

constexpr double kDescriptionDpi = 96.0;

int TextWidth(PangoContext* context, const std::string& text) {
    std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_layout_new(context));
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    int width = 0;
    pango_layout_get_pixel_size(layout.get(), &width, nullptr);
    return width;
}

}  // namespace

double TextScale(GtkWidget* widget) {
    std::unique_ptr<PangoContext, GObjectUnref> in_force(gtk_widget_create_pango_context(widget));
    const double dpi = pango_cairo_context_get_resolution(in_force.get());
    // A context that names no resolution (-1) draws text at 96 dpi.
    double scale = dpi > 0.0 ? dpi / kDescriptionDpi : 1.0;
    // Glyph widths are rounded to whole pixels at each size, so a text does not grow exactly with
    // the DPI: at 144 dpi a label's text is laid out a few pixels wider than 1.5 times its width
    // at 96 dpi, and the labels' rectangles would clip it.
    std::unique_ptr<PangoContext, GObjectUnref> at_96(gtk_widget_create_pango_context(widget));
    pango_cairo_context_set_resolution(at_96.get(), kDescriptionDpi);
    for (const ControlDescription& control : kMainWindowDescription.controls) {
        if (control.kind != ControlKind::Label)
            continue;
        const std::string text = Utf8From936(control.text);
        const int width_at_96 = TextWidth(at_96.get(), text);
        if (width_at_96 > 0)
            scale =
                std::max(scale, static_cast<double>(TextWidth(in_force.get(), text)) / width_at_96);
    }
    return scale;
}

int ToLayoutPixels(int description_pixels, double text_scale) {
    return static_cast<int>(std::lround(description_pixels * text_scale));
}
