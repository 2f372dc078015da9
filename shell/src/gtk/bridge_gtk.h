#pragma once

// The page-to-host bridge on WebKitGTK.
//
// Pages of the local origin get a small API in the page's own script world,
// window.__SHELL_BRIDGE__, which talks through DOM events to a script in an
// isolated world. Only that world has the function that reaches the host: the
// web process extension (bridge_extension_gtk.c) defines it there and sends
// each call as a message to the page's own web view. The engine delivers the
// message to that view, and that view is who calls: a pop-up, which shares its
// opener's web process and content manager, is still its own view and is
// refused. Both scripts are injected into top frames of the local origin only,
// so remote pages, and frames inside a local page, never see either; and the
// host still checks the view's label, its current address and that the main
// frame called before it runs anything.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/app_description.h"
#include "shell/bridge.h"
#include "shell/local_origin.h"
#include "shell/result.h"
#include "shell/services.h"

namespace shell {

// The pages that get the bridge's scripts (bridge_pages.cpp): a pattern for
// the engine's allow-list and the same test as a JavaScript expression, which
// the scripts check again in the page. An empty pattern allows every page.
struct BridgePages {
    std::string pattern;
    std::string condition;
};
BridgePages bridge_pages();

// The windows and web views the bridge knows, by label.
struct BridgeView {
    std::string label;
    GtkWindow* window;
    WebKitWebView* view;
    // Bytes of event deliveries sent to the page and not yet run there.
    std::shared_ptr<std::size_t> pending_events = std::make_shared<std::size_t>(0);
};

class BridgeHost {
public:
    BridgeHost(const AppDescription& description, const ServiceSet& services);
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;
    ~BridgeHost();

    // Adds the bridge's scripts to a web view's content manager; call before
    // the web view loads anything. Needs no host: the main window's view is
    // made (and its web process started) before the host is.
    static void prepare(WebKitUserContentManager* content);
    // Answers the calls the engine delivers to `view`: every web view the
    // shell makes, pop-ups too, so that the host refuses what it does not
    // know rather than leave a call unanswered.
    void take_calls(WebKitWebView* view);
    // Registers the window and its web view under `label`, which must be new.
    Result<> attach(std::string label, GtkWindow* window, WebKitWebView* view);

    const BridgeView* find(std::string_view label) const;
    const std::vector<std::unique_ptr<BridgeView>>& views() const noexcept { return views_; }

private:
    static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer host);
    static void on_view_destroy(GtkWidget* view, gpointer host);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer host);
    static void on_window_destroy(GtkWidget* window, gpointer host);
    static void on_theme_changed(GObject* settings, GParamSpec* property, gpointer host);

    std::string answer(WebKitWebView* sender, WebKitUserMessage* message);
    bool deliver(const services::EventHub::Listener& listener, std::string_view event, const bridge::Json& payload);
    void forget(const BridgeView& view);

    bridge::Dispatcher dispatcher_;
    services::EventHub events_;
    services::ResourceTable resources_;
    std::vector<std::unique_ptr<BridgeView>> views_;
    // Every view whose calls this answers, labelled or not.
    std::vector<WebKitWebView*> callers_;
};

// The folder of the bridge's web process extension for this program.
std::string bridge_extension_folder();

// Windows, web views and images on GTK (services_gtk.cpp).
void add_window_service(bridge::Dispatcher& dispatcher, const BridgeHost& host);
void add_webview_service(bridge::Dispatcher& dispatcher, const BridgeHost& host);
void add_image_service(bridge::Dispatcher& dispatcher, services::ResourceTable& resources);
// "dark" or "light", from the GTK theme settings.
const char* current_theme();
// Well-known directories from GLib's XDG lookups.
std::optional<std::string> gtk_well_known_directory(std::string_view name, std::string_view identifier);

}  // namespace shell
