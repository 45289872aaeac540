// A fresh MainWindow for each test in a real X server, destroyed after it with the main loop's
// pending work run, so that no test meets what the one before left behind.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "app/gtk/main_window.h"

// Runs what the main loop has pending, without waiting for more.
inline void RunPendingWork() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The first of the window's controls for which `is_it` holds, or nullptr.
template <typename Predicate>
GtkWidget* FindControl(GtkWidget* window, Predicate is_it) {
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
    std::unique_ptr<GList, decltype(&g_list_free)> children(
        gtk_container_get_children(GTK_CONTAINER(fixed)), g_list_free);
    for (GList* item = children.get(); item != nullptr; item = item->next) {
        if (is_it(GTK_WIDGET(item->data)))
            return GTK_WIDGET(item->data);
    }
    return nullptr;
}

class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    void SetUp() override {
        window_ = CreateMainWindow([] {});
        ASSERT_NE(window_, nullptr);
    }

    void TearDown() override {
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        RunPendingWork();
    }

    GtkWidget* window_ = nullptr;
};
