// The program's description and grant, with a test page in place of the
// splash page, in three windows: the local test page in "main" and in
// "other", and a remote page in "remote".
//
// When a page titles itself "prefer-dark-theme", the program switches GTK to
// the dark theme, so that the page can watch the application event.
//
// usage: bridge_window SERVER CERT_PEM MAIN_QUERY OTHER_QUERY
//   SERVER      https://127.0.0.1:PORT, which serves /probe.html and the
//               frame the test page embeds
//   CERT_PEM    the certificate SERVER presents
//   *_QUERY     the query string each window's test page is given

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

// The shell owns the web views; the test finds them in the windows (under
// the overlay that carries the shell's own surfaces).
void watch_titles()
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (GTK_IS_OVERLAY(child)) child = gtk_bin_get_child(GTK_BIN(child));
        if (WEBKIT_IS_WEB_VIEW(child)) g_signal_connect(child, "notify::title", G_CALLBACK(on_title), nullptr);
    }
    g_list_free(windows);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SERVER CERT_PEM MAIN_QUERY OTHER_QUERY\n", argv[0]);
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
                if (auto opened = open_window(app, "main", shell::WebviewUrl::app("/bridge.html?" + main_query), "");
                    !opened)
                    return opened;
                if (auto opened = open_window(app, "other", shell::WebviewUrl::app("/bridge.html?" + other_query), "");
                    !opened)
                    return opened;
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
