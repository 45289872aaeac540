// MainWindow's labels on GTK, drawn by the program itself rather than by GtkLabel, which would
// widen itself to fit its text.
#include "app/gtk/label.h"

#include <memory>
#include <string>

#include "app/gtk/code_page.h"
#include "app/gtk/gobject_unref.h"

namespace {

gboolean DrawLabel(GtkWidget* label, cairo_t* cr, gpointer data) {
    std::unique_ptr<PangoLayout, GObjectUnref> layout(
        gtk_widget_create_pango_layout(label, static_cast<const char*>(data)));
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout.get(), &text_width, &text_height);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_move_to(cr, 0.0, (gtk_widget_get_allocated_height(label) - text_height) / 2);
    pango_cairo_show_layout(cr, layout.get());
    return FALSE;
}

}  // namespace

GtkWidget* CreateLabel(const char* text) {
    GtkWidget* label = gtk_drawing_area_new();
    // Windowless, so that clicks and the stacking order belong to the controls around it.
    gtk_widget_set_has_window(label, FALSE);
    std::string utf8 = Utf8From936(text);
    AtkObject* accessible = gtk_widget_get_accessible(label);
    atk_object_set_role(accessible, ATK_ROLE_LABEL);
    atk_object_set_name(accessible, utf8.c_str());
    g_signal_connect_data(
        label, "draw", G_CALLBACK(DrawLabel), g_strdup(utf8.c_str()),
        [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
    return label;
}
