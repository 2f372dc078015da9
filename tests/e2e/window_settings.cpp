// The engine settings of the windows a page opens: each has its own object,
// with the shell's defaults, so that a setting changed for the program's
// window (the developer tools the bridge can turn on, say) never reaches a
// page of another origin. Prints one line per failed check; exits 0 when all
// held.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "app_handle.h"
#include "shell/app.h"
#include "web_view_of.h"

namespace {

int failures = 0;
gint64 give_up_at = 0;

void check(bool held, const char* what, bool related)
{
    if (held) return;
    std::printf("%s window: %s\n", related ? "related" : "unrelated", what);
    ++failures;
}

gboolean check_windows(gpointer)
{
    shell::ShellWindow* main_window = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && main_window == nullptr; item = item->next)
        if (WebKitWebView* view = web_view_of(GTK_WIDGET(item->data)))
            main_window = shell::shell_window_of(view);
    g_list_free(windows);
    // The view comes right after the window's first frame.
    if (main_window == nullptr && g_get_monotonic_time() < give_up_at) return G_SOURCE_CONTINUE;
    if (main_window == nullptr) {
        std::printf("no main window\n");
        ++failures;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    WebKitSettings* main_settings = webkit_web_view_get_settings(main_window->view);
    webkit_settings_set_enable_developer_extras(main_settings, TRUE);
    webkit_settings_set_default_font_size(main_settings, 40);
    for (const bool related : {true, false}) {
        // A related window is the engine's to fill; any other loads an address.
        WebKitWebView* opened = shell::open_window(*main_window, related ? nullptr : "about:blank");
        WebKitSettings* settings = webkit_web_view_get_settings(opened);
        check(settings != main_settings, "shares the opener's settings object", related);
        check(!webkit_settings_get_enable_developer_extras(settings), "has the opener's developer tools", related);
        check(webkit_settings_get_default_font_size(settings) == 16, "has the opener's font size", related);
        // The shell's defaults hold for it as for every window.
        check(webkit_settings_get_javascript_can_open_windows_automatically(settings),
              "lacks the shell's rule for new windows", related);
        check(webkit_web_view_get_context(opened) == webkit_web_view_get_context(main_window->view),
              "has a web context of its own", related);
        // A later change is not seen either.
        webkit_settings_set_enable_javascript_markup(main_settings, FALSE);
        check(webkit_settings_get_enable_javascript_markup(settings), "follows a later change", related);
        webkit_settings_set_enable_javascript_markup(main_settings, TRUE);
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main()
{
    shell::AppDescription description;
    description.product_name = "Window settings test";
    description.identifier = "org.example.windowsettings";
    shell::Result<> outcome = shell::App::with_default_services()
                                  .setup([](shell::AppHandle& app) -> shell::Result<> {
                                      shell::Result<> built =
                                          shell::WindowBuilder(app, "main", shell::WebviewUrl::app("/"))
                                              .title("Main")
                                              .build();
                                      give_up_at = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
                                      if (built) g_timeout_add(50, check_windows, nullptr);
                                      return built;
                                  })
                                  .run(std::move(description));
    if (!outcome) std::printf("%s\n", outcome.error().description().c_str());
    return outcome && failures == 0 ? 0 : 1;
}
