// The deleter that lets a std::unique_ptr hold a GObject reference of the GTK front end's own.
#pragma once

#include <glib-object.h>

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
