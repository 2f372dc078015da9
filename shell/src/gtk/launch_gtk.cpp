/*
 * Opens addresses and local files by one route: a path is turned into a file: URI first.
 */
#include "launch_gtk.h"

#include <gtk/gtk.h>

#include <string>

#include "engine_tuning_gtk.h"
#include "gobject_ptr.h"

namespace shell {

void launch_default_for_uri(std::string_view uri)
{
    const std::string text(uri);
    GObjectPtr<GdkAppLaunchContext> launch(gdk_display_get_app_launch_context(gdk_display_get_default()));
    // The launched program takes its environment from this context, so this has to come before the
    // launch.
    leave_out_engine_tuning(G_APP_LAUNCH_CONTEXT(launch.get()));
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), G_APP_LAUNCH_CONTEXT(launch.get()), &raw_error)) {
        GErrorPtr error(raw_error);
        g_message("cannot open %s with the desktop's default application: %s", text.c_str(), error->message);
    }
}

void launch_default_for_path(std::string_view path)
{
    const std::string text(path);
    GCharPtr uri(g_filename_to_uri(text.c_str(), nullptr, nullptr));
    if (uri)
        launch_default_for_uri(uri.get());
    else
        g_message("cannot open %s: not an absolute file name", text.c_str());
}

}  // namespace shell
