// The program's description and grant, with a test page in place of the
// splash page, in three windows: the local test page in "main" and in
// "other", and a remote page in "remote".
//
// When a page titles itself "prefer-dark-theme", the program switches GTK to
// the dark theme, so that the page can watch the application event.
//
// usage: bridge_window SERVER CERT_PEM MAIN OTHER_QUERY
//   SERVER       https://127.0.0.1:PORT, which serves /probe.html and the
//                frame the test page embeds
//   CERT_PEM     the certificate SERVER presents
//   MAIN         what "main" shows: the query string of the test page, or
//                another local page by path ("/history.html?..."), or an
//                https: address
//   OTHER_QUERY  the query string of the test page in "other"; "-" for no
//                such window

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "bridge_test_assets.h"
#include "shell/app.h"
#include "tovane.h"

namespace {

shell::Result<> open_window(shell::AppHandle& app, const char* label, shell::WebviewUrl url, const std::string& pem)
{
    shell::WindowBuilder window(app, label, std::move(url));
    window.title(std::string("Bridge ") + label).inner_size(800, 600);
    if (!pem.empty()) window.trust_certificate_for_host(pem);
    return window.build();
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* title = webkit_web_view_get_title(view);
    if (title != nullptr && std::string_view(title) == "prefer-dark-theme")
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

// The shell makes each window's view after the window's first frame: a view
// is watched from its first load on.
gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 1) return TRUE;
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    if (g_object_get_data(G_OBJECT(view), "watched") == nullptr) {
        g_object_set_data(G_OBJECT(view), "watched", view);
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    }
    return TRUE;
}

void watch_titles()
{
    // The signals exist once the class does; no view may have made it yet.
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                               nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SERVER CERT_PEM MAIN OTHER_QUERY\n", argv[0]);
        return 2;
    }
    const std::string server = argv[1];
    std::ifstream cert_file(argv[2]);
    const std::string pem{std::istreambuf_iterator<char>(cert_file), std::istreambuf_iterator<char>()};
    const std::string main_query = argv[3];
    const std::string other_query = argv[4];

    shell::Result<shell::AppDescription> description = tovane::build_app_description();
    if (!description) return 1;
    description.value().assets = bridge_test::ASSETS;

    shell::Result<> outcome =
        shell::App::with_default_services()
            .setup([&](shell::AppHandle& app) -> shell::Result<> {
                // The remote window comes first: it makes the engine trust
                // SERVER's certificate, which the frame in "main" needs too.
                shell::Result<shell::Url> remote = shell::Url::parse(server + "/probe.html");
                if (!remote) return std::move(remote).take_error();
                if (auto opened = open_window(app, "remote", shell::WebviewUrl::external(std::move(remote).value()), pem);
                    !opened)
                    return opened;
                shell::Result<shell::Url> main_url = shell::Url::parse(main_query);
                const shell::WebviewUrl main_page =
                    main_query.starts_with("https:") && main_url ? shell::WebviewUrl::external(std::move(main_url).value())
                    : main_query.starts_with("/")                ? shell::WebviewUrl::app(main_query)
                                                                 : shell::WebviewUrl::app("/bridge.html?" + main_query);
                if (auto opened = open_window(app, "main", main_page, ""); !opened) return opened;
                if (other_query != "-") {
                    if (auto opened =
                            open_window(app, "other", shell::WebviewUrl::app("/bridge.html?" + other_query), "");
                        !opened)
                        return opened;
                }
                watch_titles();
                return shell::Result<>::success();
            })
            .run(std::move(description).value());
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().description().c_str());
        return 1;
    }
    return 0;
}
