// A bare WebKitGTK view for the compatibility corpus: what the engine does on
// its own, to compare the program with. One window of the given size with one
// web view and every engine default, plus only what any browser window has and
// the engine leaves to its embedder: a pop-up the page opens gets a window of
// its own, and a page's window.close() closes its window.
//
// usage: corpus-bare-view <url> <certificate.pem> <width> <height>
// The certificate is accepted for the URL's host only (the engine still checks
// every other one). The main window is titled "Bare view", pop-ups "Bare pop-up".

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

GtkWidget* new_window(WebKitWebView* view, const char* title, int width, int height)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    return window;
}

void on_close(WebKitWebView* view, gpointer)
{
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// The size the page asked for in window.open() is known only by now.
void on_ready_to_show(WebKitWebView* view, gpointer)
{
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
        gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
    gtk_widget_show_all(window);
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer)
{
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
    new_window(view, "Bare pop-up", 800, 600);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    return GTK_WIDGET(view);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <url> <certificate.pem> <width> <height>\n", argv[0]);
        return 2;
    }
    gtk_init(nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_file(argv[2], &error);
    if (certificate == nullptr) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    g_autoptr(GUri) uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, &error);
    if (uri == nullptr) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate,
                                                      g_uri_get_host(uri));

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget* window = new_window(view, "Bare view", std::atoi(argv[3]), std::atoi(argv[4]));
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
