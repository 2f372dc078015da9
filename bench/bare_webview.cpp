// The smallest GTK 3 + WebKitGTK 4.1 program that shows a page: one 1280 x 800
// window, one web view, every engine default. The benchmark compares the
// program against it, so it must not do anything the engine does not need.
//
// usage: bench-bare-webview [--sandbox] <url> <certificate.pem>
// The certificate is accepted for the URL's host, as a development build of
// the program does; --sandbox turns on the engine's web process sandbox;
// nothing else is changed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool sandbox = argc == 4 && std::strcmp(argv[1], "--sandbox") == 0;
    if (argc != 3 && !sandbox) {
        std::fprintf(stderr, "usage: %s [--sandbox] <url> <certificate.pem>\n", argv[0]);
        return 2;
    }
    const char* url = argv[argc - 2];
    const char* certificate_file = argv[argc - 1];
    gtk_init(nullptr, nullptr);
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(certificate_file, &error);
    if (certificate == nullptr) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    GUri* uri = g_uri_parse(url, G_URI_FLAGS_NONE, &error);
    if (uri == nullptr) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate,
                                                      g_uri_get_host(uri));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
