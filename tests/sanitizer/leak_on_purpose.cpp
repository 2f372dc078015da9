// Leaks one object through one system library, on purpose: the sanitizer run
// must report it. It proves that the leak suppressions (tests/lsan.supp) only
// name the libraries' own one-time allocations and hide nothing that our code
// allocates through them.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

// Each leak is a function of its own, never inlined, so that its name is in
// the allocation's stack.
[[gnu::noinline]] void leak_file_through_gio()
{
    GFile* file = g_file_new_for_path("/tmp/leaked-on-purpose");
    std::printf("made %p\n", static_cast<void*>(file));
}

[[gnu::noinline]] void leak_store_through_gtk()
{
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    std::printf("made %p\n", static_cast<void*>(store));
}

[[gnu::noinline]] void leak_manager_through_webkit()
{
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", "/tmp/leaked-on-purpose", nullptr);
    std::printf("made %p\n", static_cast<void*>(manager));
}

[[gnu::noinline]] void leak_exception_through_javascriptcore()
{
    // (A value would stay reachable through its context's cache of values.)
    JSCContext* context = jsc_context_new();
    JSCException* exception = jsc_exception_new(context, "leaked on purpose");
    g_object_unref(context);
    std::printf("made %p\n", static_cast<void*>(exception));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view library = argc > 1 ? argv[1] : "";
    if (library == "gio")
        leak_file_through_gio();
    else if (library == "gtk")
        leak_store_through_gtk();
    else if (library == "webkit")
        leak_manager_through_webkit();
    else if (library == "javascriptcore")
        leak_exception_through_javascriptcore();
    else {
        std::fprintf(stderr, "usage: leak_on_purpose gio|gtk|webkit|javascriptcore\n");
        return 2;
    }
    return 0;
}
