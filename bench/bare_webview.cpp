// The smallest GTK 3 + WebKitGTK 4.1 program that shows a page: one 1280 x 800
// window, one web view, every engine default. The benchmark compares the
// program against it, so it must not do anything the engine does not need.
//
// usage: bench-bare-webview [--sandbox] [--tuned] <url> <certificate.pem>
// The certificate is accepted for the URL's host, as a development build of
// the program does; --sandbox turns on the engine's web process sandbox;
// --tuned paints as the program does on this machine: without a GPU render
// node, no GL (the engine's compositing probe off, and the views' policy
// "never"), which is the floor the program is judged against; nothing else
// is changed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    bool sandbox = false;
    bool tuned = false;
    int first = 1;
    for (; first < argc - 2; ++first) {
        if (std::strcmp(argv[first], "--sandbox") == 0)
            sandbox = true;
        else if (std::strcmp(argv[first], "--tuned") == 0)
            tuned = true;
        else
            break;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [--sandbox] [--tuned] <url> <certificate.pem>\n", argv[0]);
        return 2;
    }
    const char* url = argv[argc - 2];
    const char* certificate_file = argv[argc - 1];
    const bool without_gl = tuned && !g_file_test("/dev/dri/renderD128", G_FILE_TEST_EXISTS);
    if (without_gl) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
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
    if (without_gl)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
