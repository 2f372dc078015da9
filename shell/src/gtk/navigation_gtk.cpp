#include "navigation_gtk.h"

#include "launch_gtk.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloads_gtk.h"
#include "load_recovery_gtk.h"
#include "overlay_gtk.h"
#include "shared_gtk.h"
#include "shell/navigation.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

using navigation::How;
using navigation::Outcome;

constexpr const char* kNavigationKey = "shell-navigation";
constexpr const char* kRefusedSlot = "shell-refused-navigation";

// ---- links that save files ----
//
// The engine does not say whether a navigation follows a link with a download
// attribute, nor the name that attribute asks for. A script in the shell's
// world (the page cannot see or change it) tells each click on such a link,
// before the engine asks about the navigation it starts.

constexpr const char* kDownloadLinksKey = "shell-download-links";
constexpr const char* kDownloadLinksWorld = kShellWorld;
constexpr const char* kDownloadLinksHandler = "shellDownloadLink";
constexpr const char* kDownloadLinksScript = R"js(
addEventListener('click', (event) => {
  const link = event.target instanceof Element ? event.target.closest('a[download]') : null;
  if (link && link.href) webkit.messageHandlers.shellDownloadLink.postMessage(link.href + '\n' + link.download);
}, true);
)js";
// A link clicked whose navigation never came (the page cancelled the click)
// is forgotten after this many newer ones.
constexpr std::size_t kDownloadLinksKept = 64;

struct DownloadLink {
    std::string uri;
    std::string name;
};
// Per content manager: the pages of every view that shares it report here.
using DownloadLinks = std::vector<DownloadLink>;

void on_download_link(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer)
{
    auto* links = static_cast<DownloadLinks*>(g_object_get_data(G_OBJECT(content), kDownloadLinksKey));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (links == nullptr || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    const std::string_view message(text.get());
    const std::size_t newline = message.find('\n');
    if (newline == std::string_view::npos) return;
    if (links->size() >= kDownloadLinksKept) links->erase(links->begin());
    links->push_back({std::string(message.substr(0, newline)), std::string(message.substr(newline + 1))});
}

void watch_download_links(WebKitWebView* view)
{
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    if (content == nullptr || g_object_get_data(G_OBJECT(content), kDownloadLinksKey) != nullptr) return;
    g_object_set_data_full(G_OBJECT(content), kDownloadLinksKey, new DownloadLinks,
                           [](gpointer links) { delete static_cast<DownloadLinks*>(links); });
    WebKitUserScript* script =
        webkit_user_script_new_for_world(kDownloadLinksScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kDownloadLinksWorld, nullptr,
                                         nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kDownloadLinksHandler,
                                                                         kDownloadLinksWorld);
    g_signal_connect(content, (std::string("script-message-received::") + kDownloadLinksHandler).c_str(),
                     G_CALLBACK(on_download_link), nullptr);
}

// The name a clicked download link asked for `uri`, taken off the list.
std::optional<std::string> take_download_link(WebKitWebView* view, const std::string& uri)
{
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    auto* links = content != nullptr ? static_cast<DownloadLinks*>(g_object_get_data(G_OBJECT(content), kDownloadLinksKey))
                                     : nullptr;
    if (links == nullptr) return std::nullopt;
    const auto found = std::find_if(links->begin(), links->end(), [&](const DownloadLink& link) { return link.uri == uri; });
    if (found == links->end()) return std::nullopt;
    std::string name = std::move(found->name);
    links->erase(found);
    return name;
}

// Kept on the web view: the parts of its window that the rule needs, copied,
// because the view may outlive the window's own state by a moment.
struct Navigation {
    WebKitWebView* view;
    GtkOverlay* overlay;
    std::string service;
    std::string home;
    bool local_allowed;
    navigation::UserActivation activation;
    // The bar that says the window left its service; cleared when destroyed.
    GtkWidget* bar = nullptr;
    GtkWidget* bar_host = nullptr;
    // The plain http: address last refused: its load failing shows why.
    std::string refused_insecure;
    // Only the program's own window offers the way back; a window a page
    // opened says where it is in its title.
    bool back_bar = false;

    ~Navigation()
    {
        if (bar != nullptr) g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));
    }
};

navigation::UserActivation::Clock::time_point now()
{
    return navigation::UserActivation::Clock::now();
}

std::string current_uri(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

bool desktop_handles(const std::string& scheme)
{
    if (scheme.empty()) return false;
    GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    return static_cast<bool>(handler);
}

void hand_off(const std::string& uri)
{
    launch_default_for_uri(uri);
}

Outcome decide(Navigation& navigation, const std::string& target, How how, bool download = false,
               bool redirect = false)
{
    const std::string scheme = navigation::scheme_of(target);
    const bool web = scheme == "https" || scheme == "http";
    const std::string current = current_uri(navigation.view);
    const navigation::Request request{navigation.service,
                                      current,
                                      target,
                                      how,
                                      navigation.activation.pending(now()),
                                      !web && desktop_handles(scheme),
                                      navigation.local_allowed,
                                      download,
                                      redirect};
    const Outcome outcome = navigation::decide(request);
    if (navigation::consumes_activation(outcome)) navigation.activation.consume(now());
    if (outcome == Outcome::Refuse)
        g_message("refused to open an address of scheme \"%s\"", scheme.c_str());
    return outcome;
}

// Says in the window that a plain http: address was not opened, and offers
// it to the browser, where the user may still go with a click of their own.
void show_refused_insecure(Navigation& navigation, const std::string& target)
{
    GtkWidget* bar = overlay_bar_new(navigation.overlay, OverlayEdge::Top, kRefusedSlot);
    const std::string host = navigation::host_of(target);
    overlay_bar_add_text(bar, "The page tried to open " + (host.empty() ? target : host) +
                                  " over plain http, which is not secure: it was not opened");
    overlay_bar_add_button(bar, "Open in Browser", [target, bar] {
        hand_off(target);
        overlay_bar_close(bar);
    });
    overlay_bar_add_button(bar, "Close", [bar] { overlay_bar_close(bar); });
}

// Does what the outcome asks. Returns whether the engine's own request is
// answered here (and so to be ignored); false when the engine goes on (Stay,
// StayWithBar). `name`: what a download link asks its file be called.
bool carry_out(Navigation& navigation, const std::string& target, Outcome outcome, bool redirect = false,
               const std::string& name = {})
{
    switch (outcome) {
    case Outcome::Stay:
    case Outcome::StayWithBar: return false;
    case Outcome::NewWindow:
        if (ShellWindow* opener = shell_window_of(navigation.view))
            open_window(*opener, target.c_str());
        return true;
    case Outcome::Browser:
    case Outcome::Handler: hand_off(target); return true;
    case Outcome::Refuse: return true;
    case Outcome::RefuseInsecure:
        // A redirect ends a load under way, whose failure page says why; a
        // page's own request gets a bar.
        if (redirect)
            navigation.refused_insecure = target;
        else
            show_refused_insecure(navigation, target);
        return true;
    case Outcome::Download:
        // Started apart from the page's navigations: the engine cancels a
        // navigation still being decided when the page starts the next, and
        // a page saving several files would lose all but the last.
        start_link_download(navigation.view, target, name);
        return true;
    }
    return true;
}

// ---- the user's input ----

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    if (event->type == GDK_BUTTON_PRESS) static_cast<Navigation*>(data)->activation.note_input(now());
    return GDK_EVENT_PROPAGATE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data)
{
    // A modifier on its own or Escape is no request for anything.
    if (!event->is_modifier && event->keyval != GDK_KEY_Escape)
        static_cast<Navigation*>(data)->activation.note_input(now());
    return GDK_EVENT_PROPAGATE;
}

// ---- the engine's requests ----

How how_of(WebKitNavigationAction* action)
{
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return How::Other;
    const bool new_window = webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE ||
                            (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    return new_window ? How::LinkNewWindow : How::LinkClick;
}

std::string request_uri(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// Navigations in the window (any frame: the engine does not say which).
// New-window requests come to "create".
gboolean decide_response(WebKitResponsePolicyDecision* decision)
{
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return FALSE;
    const bool can_show = webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE;
    switch (navigation::decide_response(uri, can_show)) {
    case navigation::Response::Engine: return FALSE;
    case navigation::Response::Save: webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision)); return TRUE;
    case navigation::Response::Refuse: break;
    }
    g_message("refused to show a document of scheme \"%s\" in a window", navigation::scheme_of(uri).c_str());
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto& navigation = *static_cast<Navigation*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string target = request_uri(action);
    const How how = how_of(action);
    // Frames hold documents of these.
    const std::string scheme = navigation::scheme_of(target);
    if ((how == How::Other || how == How::LinkClick) && scheme == "about") return FALSE;
    const std::optional<std::string> link_name =
        how == How::LinkClick || how == How::Other ? take_download_link(navigation.view, target) : std::nullopt;
    const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    const Outcome outcome = decide(navigation, target, how, link_name.has_value(), redirect);
    if (!carry_out(navigation, target, outcome, redirect, link_name.value_or(""))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto& navigation = *static_cast<Navigation*>(data);
    const std::string target = request_uri(action);
    const How how = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                        ? How::LinkNewWindow
                        : How::ScriptNewWindow;
    const Outcome outcome = decide(navigation, target, how);
    if (outcome != Outcome::NewWindow) {
        if (outcome == Outcome::Browser || outcome == Outcome::Handler) hand_off(target);
        return nullptr;
    }
    ShellWindow* opener = shell_window_of(navigation.view);
    return opener != nullptr ? GTK_WIDGET(open_window(*opener)) : nullptr;
}

// ---- the context menu ----

void on_menu_item(GSimpleAction* action, GVariant* uri, gpointer view)
{
    auto* navigation = state_of<Navigation>(GTK_WIDGET(view), kNavigationKey);
    if (navigation == nullptr) return;
    const std::string target = g_variant_get_string(uri, nullptr);
    const bool new_window = g_str_equal(g_action_get_name(G_ACTION(action)), "open-link-in-new-window");
    const Outcome outcome = decide(*navigation, target, new_window ? How::LinkNewWindow : How::LinkClick);
    if (!carry_out(*navigation, target, outcome)) webkit_web_view_load_uri(navigation->view, target.c_str());
}

// The engine's own "Open Link" and "Open Link in New Window" ask as a script
// would: they are swapped for items that do what a click does.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    if (!webkit_hit_test_result_context_is_link(hit)) return FALSE;
    const char* uri = webkit_hit_test_result_get_link_uri(hit);
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* item = items; item != nullptr;) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        item = item->next;
        const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(entry);
        const bool new_window = stock == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW;
        if (stock != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK && !new_window) continue;
        const int position = g_list_index(webkit_context_menu_get_items(menu), entry);
        GObjectPtr<GSimpleAction> action(g_simple_action_new(new_window ? "open-link-in-new-window" : "open-link",
                                                             G_VARIANT_TYPE_STRING));
        g_signal_connect_object(action.get(), "activate", G_CALLBACK(on_menu_item), view, GConnectFlags{});
        WebKitContextMenuItem* replacement = webkit_context_menu_item_new_from_gaction(
            G_ACTION(action.get()), new_window ? "Open Link in New _Window" : "_Open Link",
            g_variant_new_string(uri != nullptr ? uri : ""));
        webkit_context_menu_remove(menu, entry);
        webkit_context_menu_insert(menu, replacement, position);
    }
    return FALSE;
}

// ---- where the window is ----

void update_bar(Navigation& navigation)
{
    const std::string uri = current_uri(navigation.view);
    if (!navigation.back_bar || !navigation::off_service(navigation.service, uri)) {
        if (navigation.bar != nullptr) overlay_bar_close(navigation.bar);
        return;
    }
    std::string host = navigation::host_of(uri);
    if (host.empty()) host = navigation::scheme_of(uri) + ":";
    if (navigation.bar != nullptr) {
        gtk_label_set_text(GTK_LABEL(navigation.bar_host), host.c_str());
        return;
    }
    navigation.bar = overlay_bar_new(navigation.overlay, OverlayEdge::Top);
    g_object_add_weak_pointer(G_OBJECT(navigation.bar), reinterpret_cast<gpointer*>(&navigation.bar));
    navigation.bar_host = overlay_bar_add_text(navigation.bar, host);
    WebKitWebView* view = navigation.view;
    std::string home = navigation.home;
    overlay_bar_add_button(navigation.bar, "Back to Tovane",
                           [view, home] { webkit_web_view_load_uri(view, home.c_str()); });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& navigation = *static_cast<Navigation*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED: return;
    case WEBKIT_LOAD_COMMITTED:
    case WEBKIT_LOAD_FINISHED: update_bar(navigation); return;
    }
}

// The page that tried to open an insecure address is gone, and so is its bar.
void on_page_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& navigation = *static_cast<Navigation*>(data);
    if (GtkWidget* refused = overlay_slot_bar(navigation.overlay, kRefusedSlot)) overlay_bar_close(refused);
}

void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data)
{
    update_bar(*static_cast<Navigation*>(data));
}

// A redirect to plain http: that the rule refused ends the load; the failure
// page says why.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data)
{
    auto& navigation = *static_cast<Navigation*>(data);
    if (failing_uri == nullptr || navigation.refused_insecure != failing_uri) return FALSE;
    navigation.refused_insecure.clear();
    show_insecure_page(view, failing_uri);
    return TRUE;
}

}  // namespace

void install_navigation(ShellWindow& window)
{
    auto state = std::unique_ptr<Navigation>(new Navigation{
        window.view, window.overlay, window.service, window.home, window.local_allowed, {}, nullptr, nullptr, {}});
    Navigation* navigation = &attach_state(GTK_WIDGET(window.view), kNavigationKey, std::move(state));
    navigation->back_bar = !window.label.empty();
    GtkWidget* view = GTK_WIDGET(window.view);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), navigation);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), navigation);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), navigation);
    g_signal_connect(view, "create", G_CALLBACK(on_create), navigation);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), navigation);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), navigation);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), navigation);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_page_committed), navigation);
    watch_download_links(window.view);
}

}  // namespace shell
