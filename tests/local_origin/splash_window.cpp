// One shell window on the local origin, serving the program's asset table.
// Writes to EVENTS, one line each, what its web view does: every request
// ("request URI"), the page title ("title TEXT", also made the window title),
// and the end of each load ("finished URI" or "failed URI MESSAGE").
//
// usage: splash_window EVENTS PATH|URL [--damaged]
//   PATH       a path on the local origin, such as /index.html
//   URL        an http: or https: address to open instead
//   --damaged  serve a copy of the table with one stored byte changed

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "local_assets.h"
#include "shell/app.h"

namespace {

std::FILE* events = nullptr;

void report(const char* what, const char* detail, const char* more = nullptr)
{
    std::fprintf(events, "%s %s%s%s\n", what, detail ? detail : "", more ? " " : "", more ? more : "");
    std::fflush(events);
}

void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer)
{
    report("request", webkit_web_resource_get_uri(resource));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer window)
{
    const char* title = webkit_web_view_get_title(view);
    report("title", title);
    gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED) report("finished", webkit_web_view_get_uri(view));
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    report("failed", uri, error->message);
    return FALSE;
}

// The shell owns the web view; the test finds it in the window.
void watch_web_views()
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        // The web view fills an overlay that holds the shell's own surfaces.
        if (GTK_IS_OVERLAY(child)) child = gtk_bin_get_child(GTK_BIN(child));
        if (!WEBKIT_IS_WEB_VIEW(child)) continue;
        g_signal_connect(child, "resource-load-started", G_CALLBACK(on_resource), nullptr);
        g_signal_connect(child, "notify::title", G_CALLBACK(on_title), item->data);
        g_signal_connect(child, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        g_signal_connect(child, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    }
    g_list_free(windows);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (argc == 4 && std::string_view(argv[3]) != "--damaged") || argc > 4) {
        std::fprintf(stderr, "usage: %s EVENTS PATH|URL [--damaged]\n", argv[0]);
        return 2;
    }
    events = std::fopen(argv[1], "w");
    if (events == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    const std::string target = argv[2];
    shell::Result<shell::Url> url = shell::Url::parse(target);
    const bool external = target.starts_with("http") && url;

    shell::AppDescription description;
    description.product_name = "Local origin test";
    description.identifier = "org.example.localorigin";
    description.assets = tovane::ASSETS;

    const shell::Asset& stored = tovane::ASSETS.assets()[0];
    std::vector<std::uint8_t> damaged_bytes(stored.stored.begin(), stored.stored.end());
    damaged_bytes[damaged_bytes.size() / 2] ^= 0x20;
    shell::Asset damaged = stored;
    damaged.stored = damaged_bytes;
    if (argc == 4) description.assets = shell::AssetTable({&damaged, 1});

    shell::Result<> outcome = shell::App::with_default_services()
                                  .setup([&](shell::AppHandle& app) -> shell::Result<> {
                                      shell::Result<> built =
                                          shell::WindowBuilder(app, "main",
                                                               external ? shell::WebviewUrl::external(url.value())
                                                                        : shell::WebviewUrl::app(target))
                                              .inner_size(800, 600)
                                              .build();
                                      if (built) watch_web_views();
                                      return built;
                                  })
                                  .run(std::move(description));
    if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().description().c_str());
    std::fclose(events);
    return outcome ? 0 : 1;
}
