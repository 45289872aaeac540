// MainWindow on GTK 3: builds the window and its controls at the text size in force, and serves
// the loop's read of 编辑框1.
#include "app/gtk/main_window.h"

#include <array>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/gtk/code_page.h"
#include "app/gtk/dpi.h"
#include "app/gtk/gobject_unref.h"
#include "app/gtk/label.h"
#include "app/gtk/window_icon.h"
#include "app/window_description.h"

namespace {

constexpr std::size_t kControlCount = std::size(kMainWindowControls);

// The themes' entries and buttons ask for more height than 21 and 26 pixels; these rules let
// the controls take the sizes of the description while keeping the theme's look.
constexpr char kCompactControls[] =
    "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }\n"
    "button { min-height: 0; min-width: 0; padding: 0 2px; }\n";

// The widgets, touched on the GUI thread only.
struct GuiState {
    GtkWidget* window = nullptr;
    GtkWidget* edit1 = nullptr;
    GtkWidget* button1 = nullptr;
    std::function<void()> button1_clicked;  // what the program wired to a click of 按钮1
    GMainLoop* loop = nullptr;
    // The widgets of the described controls, in the description's order, in their GtkFixed.
    GtkWidget* fixed = nullptr;
    std::array<GtkWidget*, kControlCount> controls{};
    // How much larger than described the window is laid out (TextScale).
    double text_scale = 1.0;
    // The whole window rectangle, frame included, at that scale.
    int outer_left = 0;
    int outer_top = 0;
    int outer_width = kMainWindowDescription.outer_width;
    int outer_height = kMainWindowDescription.outer_height;
    // 编辑框1's selection while the box has no focus: taken off the screen, and given back
    // when the focus returns, as a Windows edit box hides and shows it.
    bool selection_hidden = false;
    gint hidden_bound = 0;
    gint hidden_cursor = 0;
};
GuiState gui;

// What other threads learn about the window. The GUI thread is the only writer of window_open,
// and flips it under guard when the window goes, waking every read still waiting for an answer.
std::mutex guard;
std::condition_variable answered;
bool window_open = false;
std::thread::id gui_thread;

struct IntervalRequest {
    bool done = false;
    TextValue text;
};

TextValue ReadEdit1() {
    if (gui.edit1 == nullptr)
        return {};
    return TextFromUtf8(gtk_entry_get_text(GTK_ENTRY(gui.edit1)));
}

gboolean ServeIntervalRequest(gpointer data) {
    const auto& request = *static_cast<std::shared_ptr<IntervalRequest>*>(data);
    TextValue text = window_open ? ReadEdit1() : TextValue{};
    std::lock_guard lock(guard);
    request->text = std::move(text);
    request->done = true;
    answered.notify_all();
    return G_SOURCE_REMOVE;
}

void DropIntervalRequest(gpointer data) {
    delete static_cast<std::shared_ptr<IntervalRequest>*>(data);
}

void UseCompactStyle(GtkWidget* widget, GtkCssProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void SetTextScale(double text_scale) {
    gui.text_scale = text_scale;
    gui.outer_width = ToLayoutPixels(kMainWindowDescription.outer_width, text_scale);
    gui.outer_height = ToLayoutPixels(kMainWindowDescription.outer_height, text_scale);
}

// Each control at its described rectangle, at the text scale in force.
void PlaceControls() {
    for (std::size_t i = 0; i < kControlCount; ++i) {
        GtkWidget* control = gui.controls[i];
        const ControlRect& place = kMainWindowControls[i].rect;
        if (control == nullptr)
            continue;
        gtk_widget_set_size_request(control, ToLayoutPixels(place.width, gui.text_scale),
                                    ToLayoutPixels(place.height, gui.text_scale));
        gtk_fixed_move(GTK_FIXED(gui.fixed), control, ToLayoutPixels(place.left, gui.text_scale),
                       ToLayoutPixels(place.top, gui.text_scale));
    }
}

bool IsEnterKey(guint keyval) {
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// The window sees a key before the control does. Esc with neither Ctrl nor Shift nor Alt closes
// the window, whichever control has the focus. Enter has no action: 按钮1 is no default button,
// so only Space and the mouse click it. In 编辑框1 Enter goes on, for an input method's sake.
gboolean OnKeyPress(GtkWidget* window, GdkEventKey* event, gpointer) {
    constexpr guint kHeld = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
    if (IsEnterKey(event->keyval))
        return gui.button1 != nullptr && gtk_widget_is_focus(gui.button1);
    if (event->keyval != GDK_KEY_Escape || (event->state & kHeld) != 0)
        return FALSE;
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

// Tab into 编辑框1 keeps its caret where it was, where GTK would select the whole text.
gboolean OnEdit1Focus(GtkWidget* edit1, GtkDirectionType, gpointer) {
    if (gtk_widget_is_focus(edit1))
        return FALSE;  // the focus is leaving
    gtk_entry_grab_focus_without_selecting(GTK_ENTRY(edit1));
    return TRUE;
}

gboolean OnEdit1FocusOut(GtkWidget* edit1, GdkEventFocus*, gpointer) {
    // The box's own context menu takes the keyboard while it is open, and its Cut, Copy and
    // Delete act on the selection: it stays, as a Windows edit box keeps it under its menu.
    if (gtk_grab_get_current() != nullptr)
        return FALSE;
    gint start = 0;
    gint end = 0;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(edit1), &start, &end))
        return FALSE;
    const gint cursor = gtk_editable_get_position(GTK_EDITABLE(edit1));
    gui.selection_hidden = true;
    gui.hidden_cursor = cursor;
    gui.hidden_bound = cursor == start ? end : start;
    gtk_editable_select_region(GTK_EDITABLE(edit1), cursor, cursor);
    return FALSE;
}

// Runs before a click places the caret, so a click still puts it where the pointer is.
gboolean OnEdit1FocusIn(GtkWidget* edit1, GdkEventFocus*, gpointer) {
    if (!gui.selection_hidden)
        return FALSE;
    gui.selection_hidden = false;
    // Given back only if nothing moved the caret meanwhile.
    if (gtk_editable_get_position(GTK_EDITABLE(edit1)) == gui.hidden_cursor)
        gtk_editable_select_region(GTK_EDITABLE(edit1), gui.hidden_bound, gui.hidden_cursor);
    return FALSE;
}

void OnButton1Clicked(GtkButton*, gpointer) {
    if (gui.button1_clicked)
        gui.button1_clicked();
}

// The widget that renders a described control, with its text; not yet placed.
GtkWidget* CreateControl(const ControlDescription& control, GtkCssProvider* compact) {
    const std::string text = Utf8From936(control.text);
    switch (control.kind) {
        case ControlKind::EditBox: {
            GtkWidget* entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
            gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
            gtk_entry_set_max_length(GTK_ENTRY(entry), 0);
            gtk_entry_set_activates_default(GTK_ENTRY(entry), FALSE);
            UseCompactStyle(entry, compact);
            g_signal_connect(entry, "focus", G_CALLBACK(OnEdit1Focus), nullptr);
            g_signal_connect(entry, "focus-out-event", G_CALLBACK(OnEdit1FocusOut), nullptr);
            g_signal_connect(entry, "focus-in-event", G_CALLBACK(OnEdit1FocusIn), nullptr);
            return entry;
        }
        case ControlKind::PushButton: {
            GtkWidget* button = gtk_button_new_with_label(text.c_str());
            gtk_widget_set_can_default(button, FALSE);
            UseCompactStyle(button, compact);
            g_signal_connect(button, "clicked", G_CALLBACK(OnButton1Clicked), nullptr);
            return button;
        }
        case ControlKind::Label:
            break;
    }
    return CreateLabel(control.text);
}

// A window manager's frame is known only once the window is mapped: shrink the content then so
// that the outer rectangle keeps the described size, at the text scale in force, at its place.
void FitOuterRectangle(GtkWidget* window) {
    GdkWindow* surface = gtk_widget_get_window(window);
    if (surface == nullptr || !gdk_window_is_visible(surface))
        return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    int frame_width = frame.width - gdk_window_get_width(surface);
    int frame_height = frame.height - gdk_window_get_height(surface);
    if (frame.width == gui.outer_width && frame.height == gui.outer_height)
        return;
    gtk_window_resize(GTK_WINDOW(window), gui.outer_width - frame_width,
                      gui.outer_height - frame_height);
    gtk_window_move(GTK_WINDOW(window), gui.outer_left, gui.outer_top);
}

// The text size changed while the window is up (Xft.dpi, the desktop's text scaling): the window
// and its controls follow it, the window keeping its place. A change of font alone leaves the
// scale as it was, since TextScale compares the font with itself.
void OnStyleUpdated(GtkWidget* window, gpointer) {
    if (window != gui.window)
        return;
    const double text_scale = TextScale(window);
    if (std::abs(text_scale - gui.text_scale) < 1e-6)
        return;
    SetTextScale(text_scale);
    PlaceControls();
    gtk_window_set_default_size(GTK_WINDOW(window), gui.outer_width, gui.outer_height);
    GdkWindow* surface = gtk_widget_get_window(window);
    if (surface == nullptr || !gdk_window_is_visible(surface))
        return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    gui.outer_left = frame.x;
    gui.outer_top = frame.y;
    FitOuterRectangle(window);
}

gboolean OnMap(GtkWidget* window, GdkEvent*, gpointer) {
    FitOuterRectangle(window);
    return FALSE;
}

gboolean OnPropertyNotify(GtkWidget* window, GdkEventProperty* event, gpointer) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
        FitOuterRectangle(window);
    }
    return FALSE;
}

void OnDestroy(GtkWidget* window, gpointer) {
    if (window != gui.window)
        return;
    {
        std::lock_guard lock(guard);
        window_open = false;
        answered.notify_all();
    }
    gui.window = nullptr;
    gui.edit1 = nullptr;
    gui.button1 = nullptr;
    gui.fixed = nullptr;
    gui.controls = {};
    if (gui.loop != nullptr)
        g_main_loop_quit(gui.loop);
}

// Centred on the primary screen's full size, in integer division, as the frame's top-left.
void ComputeOuterPosition(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle screen{};
    if (monitor != nullptr)
        gdk_monitor_get_geometry(monitor, &screen);
    gui.outer_left = screen.x + (screen.width - gui.outer_width) / 2;
    gui.outer_top = screen.y + (screen.height - gui.outer_height) / 2;
}

}  // namespace

GtkWidget* CreateMainWindow(std::function<void()> on_button1_click) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return nullptr;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    SetTextScale(TextScale(window));
    ComputeOuterPosition(display);
    gtk_window_set_title(GTK_WINDOW(window), Utf8From936(kMainWindowDescription.caption).c_str());
    gui.button1_clicked = std::move(on_button1_click);
    SetWindowIcon(GTK_WINDOW(window));
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), gui.outer_width, gui.outer_height);
    gtk_window_move(GTK_WINDOW(window), gui.outer_left, gui.outer_top);

    std::unique_ptr<GtkCssProvider, GObjectUnref> compact(gtk_css_provider_new());
    gtk_css_provider_load_from_data(compact.get(), kCompactControls, -1, nullptr);

    // Children of a GtkFixed are drawn in the order they are put: bottom of the stacking order
    // first, so that 按钮1 covers the two bottom rows of 标签1.
    gui.fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), gui.fixed);
    GtkWidget* edit1 = nullptr;
    GtkWidget* button1 = nullptr;
    GtkWidget* first_tab_stop = nullptr;
    int lowest_tab_position = 0;
    const auto& controls = kMainWindowDescription.controls;
    for (auto control = controls.rbegin(); control != controls.rend(); ++control) {
        GtkWidget* widget = CreateControl(*control, compact.get());
        gtk_widget_set_can_focus(widget, control->tab_stop);
        // Put in this order, placed below.
        gtk_fixed_put(GTK_FIXED(gui.fixed), widget, 0, 0);
        gui.controls[static_cast<std::size_t>(&*control - controls.data())] = widget;
        if (control->id == ControlId::Edit1)
            edit1 = widget;
        else if (control->id == ControlId::Button1)
            button1 = widget;
        // The window passes its focus to the tab stop with the lowest tab position, the lowest
        // in the stacking order on a tie.
        if (control->tab_stop &&
            (first_tab_stop == nullptr || control->tab_position < lowest_tab_position)) {
            first_tab_stop = widget;
            lowest_tab_position = control->tab_position;
        }
    }

    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(OnMap), nullptr);
    g_signal_connect(window, "property-notify-event", G_CALLBACK(OnPropertyNotify), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
    PlaceControls();
    g_signal_connect(window, "style-updated", G_CALLBACK(OnStyleUpdated), nullptr);

    // Minimise box, no maximise box, where the window manager honours these hints.
    gtk_widget_realize(window);
    GdkWindow* surface = gtk_widget_get_window(window);
    gdk_window_set_functions(
        surface, static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE |
                                            GDK_FUNC_CLOSE));
    gdk_window_set_decorations(surface, static_cast<GdkWMDecoration>(
                                            GDK_DECOR_BORDER | GDK_DECOR_RESIZEH | GDK_DECOR_TITLE |
                                            GDK_DECOR_MENU | GDK_DECOR_MINIMIZE));

    gui.window = window;
    gui.edit1 = edit1;
    gui.button1 = button1;
    gui.selection_hidden = false;
    {
        std::lock_guard lock(guard);
        window_open = true;
        gui_thread = std::this_thread::get_id();
    }

    // Focus in 编辑框1 without the select-all that GTK gives an entry on focus, caret at 0.
    if (first_tab_stop == edit1)
        gtk_entry_grab_focus_without_selecting(GTK_ENTRY(edit1));
    else if (first_tab_stop != nullptr)
        gtk_widget_grab_focus(first_tab_stop);
    gtk_widget_show_all(window);
    gtk_editable_select_region(GTK_EDITABLE(edit1), 0, 0);
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

int RunMainWindowLoop(GtkWidget* window) {
    if (window == nullptr || window != gui.window)
        return 0;
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  g_main_loop_unref);
    gui.loop = loop.get();
    g_main_loop_run(loop.get());
    gui.loop = nullptr;
    return 0;
}

void SetStartStopCaption(const TextValue& caption) {
    if (gui.button1 == nullptr)
        return;
    gtk_button_set_label(GTK_BUTTON(gui.button1), Utf8From936(caption).c_str());
}

TextValue ReadIntervalText() {
    std::unique_lock lock(guard);
    if (!window_open)
        return {};
    if (std::this_thread::get_id() == gui_thread) {
        lock.unlock();
        return ReadEdit1();
    }
    auto request = std::make_shared<IntervalRequest>();
    // An idle source rather than g_main_context_invoke, which would run the read on this very
    // thread whenever the GUI thread is not inside the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, ServeIntervalRequest,
                    new std::shared_ptr<IntervalRequest>(request), DropIntervalRequest);
    answered.wait(lock, [&] { return request->done || !window_open; });
    return request->done ? request->text : TextValue{};
}
