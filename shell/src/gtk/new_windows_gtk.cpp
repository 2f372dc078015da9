#include "new_windows_gtk.h"

#include <algorithm>
#include <string>

#include "launch_gtk.h"
#include "shell/new_windows.h"

namespace shell {

namespace {

// A pop-up the page gives no size gets this one.
constexpr int kPopupWidth = 600;
constexpr int kPopupHeight = 700;
constexpr int kPopupMinimum = 200;

void hook_view(WebKitWebView* view);

void refuse(const char* what, const char* uri)
{
    g_message("refused to open %s for an address of scheme \"%s\"", what,
              new_windows::scheme_of(uri != nullptr ? uri : "").c_str());
}

void open_link(const char* uri, bool user_gesture)
{
    const char* address = uri != nullptr ? uri : "";
    if (new_windows::route(new_windows::Request::Link, address, user_gesture) == new_windows::Destination::Browser)
        launch_default_for_uri(address);
    else
        refuse("a link in the browser", address);
}

const char* request_uri(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

// Links that target a new window leave the application. Other new-window
// requests (scripts, forms) come to "create".
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
    webkit_policy_decision_ignore(decision);
    open_link(request_uri(action), webkit_navigation_action_is_user_gesture(action));
    return TRUE;
}

void on_open_link_in_browser(GSimpleAction*, GVariant* uri, gpointer)
{
    open_link(g_variant_get_string(uri, nullptr), true);
}

// The engine's own "Open Link in New Window" asks for a window as a script
// would, with nothing to tell it from window.open(): the item is swapped for
// one of ours that does what a click on a target=_blank link does.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    if (!webkit_hit_test_result_context_is_link(hit)) return FALSE;
    const char* uri = webkit_hit_test_result_get_link_uri(hit);
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW)
            continue;
        const int position = g_list_position(items, item);
        GObjectPtr<GSimpleAction> action(g_simple_action_new("open-link-in-browser", G_VARIANT_TYPE_STRING));
        g_signal_connect(action.get(), "activate", G_CALLBACK(on_open_link_in_browser), nullptr);
        WebKitContextMenuItem* replacement = webkit_context_menu_item_new_from_gaction(
            G_ACTION(action.get()), "Open Link in New _Window", g_variant_new_string(uri != nullptr ? uri : ""));
        webkit_context_menu_remove(menu, entry);
        webkit_context_menu_insert(menu, replacement, position);
        break;
    }
    return FALSE;
}

// A related view shares its opener's web process and, in this engine, its
// content manager too, whatever it is given: messages from a pop-up would reach
// the bridge as the opener's. The bridge's scripts only ever run in top frames
// of the local origin, so a pop-up never goes there.
gboolean on_popup_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = request_uri(action);
    if (new_windows::popup_may_show(uri != nullptr ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    refuse("a page in a pop-up", uri);
    return TRUE;
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer window)
{
    const char* title = webkit_web_view_get_title(view);
    std::string text = title != nullptr ? title : "";
    // The address's host says who is asking, as a browser's address bar would.
    if (GUri* uri = g_uri_parse(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "", G_URI_FLAGS_NONE,
                                nullptr)) {
        if (const char* host = g_uri_get_host(uri); host != nullptr && *host != '\0')
            text = text.empty() ? host : text + " \u2014 " + host;
        g_uri_unref(uri);
    }
    gtk_window_set_title(GTK_WINDOW(window), text.c_str());
}

void on_popup_ready(WebKitWebView* view, gpointer window)
{
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    const int width = geometry.width > 0 ? std::max(geometry.width, kPopupMinimum) : kPopupWidth;
    const int height = geometry.height > 0 ? std::max(geometry.height, kPopupMinimum) : kPopupHeight;
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_show_all(GTK_WIDGET(window));
}

void on_popup_close(WebKitWebView*, gpointer window)
{
    gtk_widget_destroy(GTK_WIDGET(window));
}

// A small window of our own for a scripted pop-up. It shares the opener's
// web process and website data, so window.opener, postMessage and the
// signed-in session work.
GtkWidget* open_popup(WebKitWebView* opener)
{
    GtkWidget* view = webkit_web_view_new_with_related_view(opener);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* opener_window = gtk_widget_get_toplevel(GTK_WIDGET(opener));
    if (GTK_IS_WINDOW(opener_window)) {
        gtk_window_set_icon(GTK_WINDOW(window), gtk_window_get_icon(GTK_WINDOW(opener_window)));
        // Over its opener, and gone with it.
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(opener_window));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    gtk_window_set_title(GTK_WINDOW(window), "");
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    gtk_container_add(GTK_CONTAINER(window), overlay);

    g_signal_connect(view, "notify::title", G_CALLBACK(on_popup_title), window);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_popup_title), window);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_popup_ready), window);
    g_signal_connect(view, "close", G_CALLBACK(on_popup_close), window);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_popup_decide_policy), nullptr);
    hook_view(WEBKIT_WEB_VIEW(view));
    return view;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer)
{
    const char* uri = request_uri(action);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        open_link(uri, webkit_navigation_action_is_user_gesture(action));
        return nullptr;
    }
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (new_windows::route(new_windows::Request::Script, uri != nullptr ? uri : "", gesture) !=
        new_windows::Destination::Popup) {
        refuse("a pop-up window", uri);
        return nullptr;
    }
    return open_popup(opener);
}

void hook_view(WebKitWebView* view)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace

void install_new_windows(ShellWindow& window)
{
    hook_view(window.view);
}

}  // namespace shell
