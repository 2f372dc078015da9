// GTK 3 + WebKitGTK 4.1 backend of the application shell: the event loop and
// the windows.

#include <glib-unix.h>

#include <csignal>
#include <vector>
#include <string>
#include <utility>

#include "../app_state.h"
#include "shell/local_origin.h"
#include "app_handle.h"
#include "load_recovery_gtk.h"
#include "website_data_gtk.h"
#include "downloads_gtk.h"
#include "engine_library_gtk.h"
#include "engine_tuning_gtk.h"
#include "first_frame_gtk.h"
#include "navigation_gtk.h"
#include "overlay_gtk.h"
#include "shell/navigation.h"
#include "keys_gtk.h"
#include "closing_gtk.h"
#include "permissions_gtk.h"
#include "page_watch_gtk.h"
#include "sandbox_gtk.h"
#include "records_gtk.h"
#include "widget_state_gtk.h"
#include "window_placement_gtk.h"

namespace shell {

namespace {

constexpr const char* kLabelKey = "shell-window-label";
constexpr const char* kShellWindowKey = "shell-window";

}  // namespace

WebKitWebContext* AppHandle::context()
{
    if (!context_) {
        // The folders are checked before the engine opens them.
        for (std::string& notice : website_folders_.notices.get()) add_notice(std::move(notice));
        const char* data_dir = website_folders_.data.c_str();
        GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir,
                         "base-cache-directory", website_folders_.cache.c_str(), nullptr)));
        WebKitMemoryPressureSettings* memory = web_process_memory_settings();
        context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                       data_manager.get(), "memory-pressure-settings", memory,
                                                       nullptr)));
        webkit_memory_pressure_settings_free(memory);
        // Before the first web process starts: the bridge's side in it.
        webkit_web_context_set_web_extensions_directory(context_.get(), bridge_extension_folder().c_str());
        install_sandbox(*this, context_.get(), sandbox_check_.get());
        GCharPtr cookie_file(g_build_filename(data_dir, "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_.get()),
                                                     cookie_file.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        register_local_origin(context_.get(), description_.assets);
        install_notification_decisions(*this, context_.get());
        check_spelling(context_.get());
    }
    return context_.get();
}

BridgeHost& AppHandle::bridge()
{
    if (!bridge_) bridge_ = std::make_unique<BridgeHost>(description_, services_);
    return *bridge_;
}

void AppHandle::window_closed()
{
    if (--open_windows_ > 0) return;
    // Windows the pages opened are asked before they go; the loop ends with
    // the last window.
    close_remaining_windows();
}

namespace {

gboolean end_at_once(gpointer)
{
    abandon_downloads();
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

Result<> App::run(AppDescription description)
{
    // The program name doubles as the X11 window class and Wayland app id, so
    // that desktops match the window to the installed desktop entry.
    g_set_prgname(description.identifier.c_str());
    g_set_application_name(description.product_name.c_str());

    tune_engine_at_start(description.identifier);
    // The engine's libraries, while GTK starts and the window is made and
    // drawn, none of which needs them; the first call into the engine waits
    // for them. After the engine's environment is set: the libraries' start
    // reads it.
    start_loading_engine();
    // A disk and a database to read, and a run of the sandbox's launcher,
    // while GTK starts: the engine needs them only afterwards.
    WebsiteFolders website_folders = check_website_folders(description.identifier);
    std::future<SandboxDecision> sandbox_check = check_sandbox();

    // Arguments are never handed to GTK: the program takes no options.
    if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialize GTK: cannot open display");

    AppHandle handle(std::move(description), state_->services, std::move(website_folders),
                     std::move(sandbox_check));
    // The session is ending (or someone stops the program): no question, no
    // waiting; only what running downloads were writing goes, and the records'
    // last changes are written once the loop has ended.
    const guint hang_up = g_unix_signal_add(SIGHUP, end_at_once, nullptr);
    const guint term = g_unix_signal_add(SIGTERM, end_at_once, nullptr);
    const guint interrupt = g_unix_signal_add(SIGINT, end_at_once, nullptr);
    state_->call_setup(handle);
    gtk_main();
    g_source_remove(term);
    g_source_remove(interrupt);
    g_source_remove(hang_up);
    flush_records();
    return Result<>::success();
}

namespace {

GdkPixbuf* pixbuf_from_icon(const Icon& icon)
{
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return nullptr;
    // The description outlives every window, so the pixbuf may borrow its bytes.
    return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                    static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
}

void on_window_destroy(GtkWidget*, gpointer app)
{
    static_cast<AppHandle*>(app)->window_closed();
}

// The window itself, with room for its view (not there yet: `parts.view` is
// null) and for the shell's bars. A window of the program's own counts from
// now: closing it, even before its view is there, may end the program.
ShellWindow& frame_window(ShellWindow parts, const std::string& title, int width, int height)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!parts.label.empty())
        g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(parts.label.c_str()), g_free);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (GObjectPtr<GdkPixbuf> icon{pixbuf_from_icon(parts.app.description().window_icon)})
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());

    // The web view fills the overlay; the shell's bars take room above and
    // below it (overlay_gtk.h).
    GtkOverlay* overlay = overlay_new_empty();
    gtk_container_add(GTK_CONTAINER(window), gtk_widget_get_parent(GTK_WIDGET(overlay)));
    parts.window = GTK_WINDOW(window);
    parts.overlay = overlay;
    ShellWindow& shell_window =
        attach_state(window, kShellWindowKey, std::make_unique<ShellWindow>(std::move(parts)),
                     Lifetime::OutlivesChildren);
    if (!shell_window.label.empty()) {
        // After the window's other parts have seen it go (its closing first).
        g_signal_connect_after(window, "destroy", G_CALLBACK(on_window_destroy), &shell_window.app);
        shell_window.app.window_opened();
    }
    return shell_window;
}

// Everything else a window is, whoever opened it: `view` in it, and every
// default of the shell. The caller shows it.
void fill_window(ShellWindow& shell_window, WebKitWebView* view)
{
    shell_window.view = view;
    overlay_hold(shell_window.overlay, GTK_WIDGET(view));
    // Every view's calls reach the bridge, which answers those of any view it
    // knows by no label (every window but `main`) with a refusal.
    shell_window.app.bridge().take_calls(shell_window.view);
    install_load_recovery(shell_window);
    install_downloads(shell_window);
    install_navigation(shell_window);
    install_page_watch(shell_window);
    install_keys(shell_window);
    install_closing(shell_window);
    install_permissions(shell_window);
    install_notification_clicks(shell_window);
    install_disk_watch(shell_window);
    show_notices(shell_window);
}

void on_opened_title(WebKitWebView* view, GParamSpec*, gpointer window)
{
    const char* title = webkit_web_view_get_title(view);
    std::string text = title != nullptr ? title : "";
    // The host says who is asking, as a browser's address bar would.
    const char* uri = webkit_web_view_get_uri(view);
    if (const std::string host = navigation::host_of(uri != nullptr ? uri : ""); !host.empty())
        text = text.empty() ? host : text + " \u2014 " + host;
    gtk_window_set_title(GTK_WINDOW(window), text.c_str());
}

void on_ready_to_show(WebKitWebView* view, gpointer window)
{
    GdkRectangle asked{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    GdkRectangle area{0, 0, 0, 0};
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* near = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    GdkMonitor* monitor = near != nullptr ? gdk_display_get_monitor_at_window(display, near)
                                          : gdk_display_get_primary_monitor(display);
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    const navigation::Size size = navigation::popup_size({asked.width, asked.height}, {area.width, area.height});
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

ShellWindow* shell_window_of(WebKitWebView* view)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(toplevel) ? state_of<ShellWindow>(toplevel, kShellWindowKey) : nullptr;
}

WebKitWebView* open_window(ShellWindow& opener, const char* uri)
{
    const bool related = uri == nullptr;
    // A related view shares its opener's web process and content manager
    // (window.opener and postMessage work); any other gets a content manager
    // of its own, without the program's scripts. Both share the opener's web
    // context, and so the signed-in session. Each gets settings of its own,
    // as every window starts with them: a setting changed for the opener
    // never reaches a page of another origin.
    GObjectPtr<WebKitSettings> settings = tuned_settings();
    GtkWidget* view = nullptr;
    if (related) {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.view, "settings", settings.get(),
                                       "user-content-manager", webkit_web_view_get_user_content_manager(opener.view),
                                       nullptr));
    } else {
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(opener.view),
                                       "settings", settings.get(), "user-content-manager", content.get(), nullptr));
    }
    ShellWindow parts{opener.app, "", nullptr, nullptr, nullptr, opener.service, opener.home, false};
    ShellWindow& window = frame_window(std::move(parts), "", navigation::kDefaultWindow.width,
                                       navigation::kDefaultWindow.height);
    fill_window(window, WEBKIT_WEB_VIEW(view));
    // A scripted pop-up (a sign-in, a payment) stays over the window that
    // opened it; closing `main` closes it with the program.
    GtkWindow* root = opener.window;
    if (GtkWindow* parent = gtk_window_get_transient_for(root); parent != nullptr) root = parent;
    if (related) {
        gtk_window_set_transient_for(window.window, root);
        gtk_window_set_position(window.window, GTK_WIN_POS_CENTER_ON_PARENT);
    }
    g_signal_connect_object(view, "notify::title", G_CALLBACK(on_opened_title), window.window, GConnectFlags{});
    g_signal_connect_object(view, "notify::uri", G_CALLBACK(on_opened_title), window.window, GConnectFlags{});
    if (related) {
        g_signal_connect_object(view, "ready-to-show", G_CALLBACK(on_ready_to_show), window.window, GConnectFlags{});
    } else {
        // Before it shows, as the first window's (make_view).
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
        gtk_widget_show_all(GTK_WIDGET(window.window));
    }
    return WEBKIT_WEB_VIEW(view);
}

Result<> trust_certificate_for_url_host(AppHandle& app, const std::string& url, const std::string& pem)
{
    Result<Url> parsed = Url::parse(url);
    if (!parsed) return std::move(parsed).take_error();
    GError* raw_error = nullptr;
    GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &raw_error));
    if (!certificate) {
        GErrorPtr error(raw_error);
        return make_error(std::string("invalid trusted certificate: ") + error->message);
    }
    webkit_web_context_allow_tls_certificate_for_host(app.context(), certificate.get(), parsed.value().host().c_str());
    return Result<>::success();
}

namespace {

// What a window the program builds still needs once its first frame is on
// screen: the engine's part.
struct ViewToMake {
    AppHandle& app;
    std::string uri;
    std::string label;
    std::vector<std::pair<std::string, ScriptFrames>> scripts;
    // Set only by WindowBuilder::trust_certificate_for_host() (app.h).
    Result<> (*trust_certificate)(AppHandle&, const std::string&, const std::string&);
    std::string trusted_pem;
};

// A window of the program's own with this label is there, its view made or
// still to come.
bool label_taken(const std::string& label)
{
    GList* windows = gtk_window_list_toplevels();
    bool taken = false;
    for (GList* item = windows; item != nullptr && !taken; item = item->next) {
        const auto* other = static_cast<const char*>(g_object_get_data(G_OBJECT(item->data), kLabelKey));
        taken = other != nullptr && label == other;
    }
    g_list_free(windows);
    return taken;
}

Result<> make_view(ShellWindow& window, const ViewToMake& made)
{
    WebKitWebContext* context = made.app.context();
    if (made.trust_certificate != nullptr)
        if (Result<> trusted = made.trust_certificate(made.app, made.uri, made.trusted_pem); !trusted) return trusted;

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const auto& [source, where] : made.scripts) {
        const auto frames = where == ScriptFrames::MainOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                            : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
        WebKitUserScript* user_script = webkit_user_script_new(source.c_str(), frames,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                               nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    }
    BridgeHost::prepare(content.get());

    GObjectPtr<WebKitSettings> settings = tuned_settings();
    look_up_early(context, made.uri);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                              settings.get(), "user-content-manager", content.get(), nullptr));
    if (view == nullptr) return make_error("failed to create the web view");
    fill_window(window, WEBKIT_WEB_VIEW(view));
    if (Result<> attached = window.app.bridge().attach(made.label, window.window, WEBKIT_WEB_VIEW(view)); !attached)
        return attached;
    uncover_at_first_paint(window);
    // Asked for before the view shows: the engine counts a page as on screen
    // only if it was shown once the load had chosen the page's process.
    // Shown first, the page counted as one in the background for as long as
    // it lived, and the engine checked on its process now and then (traced:
    // 20, 40, 80 s after the load, and so on).
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), made.uri.c_str());
    gtk_widget_show(view);
    // The keyboard's, as it would have been had the view been there when the
    // window showed.
    if (gtk_window_get_focus(window.window) == nullptr) gtk_widget_grab_focus(view);
    return Result<>::success();
}

}  // namespace

Result<> WindowBuilder::build()
{
    if (trust_certificate_ != nullptr && url_.is_local())
        return make_error("a certificate can only be trusted for an external URL");
    if (app_.bridge().find(label_) != nullptr || label_taken(label_))
        return make_error("a window labelled \"" + label_ + "\" already exists");

    const std::string uri = url_.is_local() ? std::string(kLocalOrigin) + url_.target() : url_.target();
    // Its own local address (the engine's handler answers for the local
    // origin's host alone).
    const bool local = navigation::scheme_of(uri) == kLocalScheme;
    ShellWindow parts{app_, label_, nullptr, nullptr, nullptr, navigation::origin_of(uri), uri, local};
    ShellWindow& window =
        frame_window(std::move(parts), title_, static_cast<int>(width_), static_cast<int>(height_));
    // Fitted to the screen it opens on, or as the window was when it last closed.
    install_window_placement(window, {static_cast<int>(width_), static_cast<int>(height_)},
                             {static_cast<int>(min_width_), static_cast<int>(min_height_)});

    // The window first, in the splash colour and the mark, drawn by the shell;
    // the engine's context, the view and the engine's launch, each of which
    // holds this thread for a while, right after its first frame.
    ViewToMake made{app_, uri, label_, {}, trust_certificate_, trusted_pem_};
    for (const Script& script : scripts_) made.scripts.emplace_back(script.source, script.frames);
    cover_window(window);
    ShellWindow* shown = &window;
    after_first_frame(window, [shown, made = std::move(made)] {
        // A failure here is the same as it was before the window showed: the
        // program can't start.
        if (Result<> view = make_view(*shown, made); !view) fail_start_up("Failed to setup app", view.error());
    });
    gtk_widget_show_all(GTK_WIDGET(window.window));
    return Result<>::success();
}

}  // namespace shell
