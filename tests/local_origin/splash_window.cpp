// One shell window on the local origin, serving the program's asset table.
// Writes to EVENTS, one line each, what its web view does: every request
// ("request URI"), the page title ("title TEXT", also made the window title),
// and the end of each load ("finished URI" or "failed URI MESSAGE").
//
// usage: splash_window EVENTS PATH|URL [--damaged]
//   PATH       a path on the local origin, such as /index.html
//   URL        an http:, https: or app: address to open instead
//   --damaged  serve a copy of the table with one stored byte changed

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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

// The view is made after the window's first frame, and loads at once: it is
// watched through emission hooks, which see every view's signals.
gboolean on_resource(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count >= 2) report("request", webkit_web_resource_get_uri(WEBKIT_WEB_RESOURCE(g_value_get_object(&values[1]))));
    return TRUE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* title = webkit_web_view_get_title(view);
    report("title", title);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(window)) gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2) return TRUE;
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    if (g_object_get_data(G_OBJECT(view), "watched") == nullptr) {
        g_object_set_data(G_OBJECT(view), "watched", view);
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    }
    if (g_value_get_enum(&values[1]) == WEBKIT_LOAD_FINISHED) report("finished", webkit_web_view_get_uri(view));
    return TRUE;
}

// An emission hook sees every failure, before the shell's own handler takes it
// (and shows its failure page).
gboolean on_load_failed(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count >= 4) {
        const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
        report("failed", g_value_get_string(&values[2]), error != nullptr ? error->message : "");
    }
    return TRUE;
}

void watch_web_views()
{
    // The signals exist once the class does; no view has made it yet.
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    for (const char* name : {"resource-load-started", "load-changed", "load-failed"}) {
        const guint signal = g_signal_lookup(name, WEBKIT_TYPE_WEB_VIEW);
        const GSignalEmissionHook hook = g_str_equal(name, "resource-load-started") ? on_resource
                                         : g_str_equal(name, "load-changed")        ? on_load_changed
                                                                                    : on_load_failed;
        g_signal_add_emission_hook(signal, 0, hook, nullptr, nullptr);
    }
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
    const bool external = (target.starts_with("http") || target.starts_with("app:")) && url;

    shell::AppDescription description;
    description.product_name = "Local origin test";
    description.identifier = "org.example.localorigin";
    description.assets = tovane::ASSETS;

    const shell::Asset& stored = *std::find_if(tovane::ASSETS.assets().begin(), tovane::ASSETS.assets().end(),
                                               [](const shell::Asset& a) { return a.path == "/index.html"; });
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
