#pragma once

// Ownership of GLib, GObject and WebKit values held by the GTK backend.

#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept
    {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace shell
