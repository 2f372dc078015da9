#include "permissions_gtk.h"

#include <optional>
#include <string>
#include <vector>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app_handle.h"
#include "overlay_gtk.h"
#include "records_gtk.h"
#include "shared_gtk.h"
#include "widget_state_gtk.h"
#include "shell/site_settings.h"

namespace shell {

namespace {

constexpr const char* kPromptKey = "shell-notification-prompt";

// Read once per run; every window shares it.
KeptRecord& decision_record(AppHandle& app)
{
    return kept_record(app, kNotificationRecordName, "notification choices", usable_notification_entry);
}

// The prompt of a window, with the requests waiting for its answer.
struct Prompt {
    ShellWindow& window;
    std::string origin;
    GtkWidget* bar = nullptr;
    std::vector<GObjectPtr<WebKitPermissionRequest>> requests;
};

void answer(WebKitPermissionRequest* request, NotificationDecision decision)
{
    if (decision == NotificationDecision::Allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

void decide(Prompt& prompt, NotificationDecision decision)
{
    ShellWindow& window = prompt.window;
    record_set(decision_record(window.app), prompt.origin, notification_answer(decision));
    for (auto& request : prompt.requests) answer(request.get(), decision);
    prompt.requests.clear();
    // Destroying the bar deletes the prompt.
    overlay_bar_close(prompt.bar);
}

Prompt* shown_prompt(GtkOverlay* overlay)
{
    GtkWidget* bar = overlay_slot_bar(overlay, kPromptKey);
    return bar != nullptr ? state_of<Prompt>(bar, kPromptKey) : nullptr;
}

void ask(ShellWindow& window, const PageOrigin& origin, WebKitPermissionRequest* request)
{
    Prompt* prompt = shown_prompt(window.overlay);
    if (prompt != nullptr && prompt->origin == origin.text) {
        prompt->requests.emplace_back(GObjectPtr<WebKitPermissionRequest>(
            WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
        return;
    }
    GtkWidget* bar = overlay_bar_new(window.overlay, OverlayEdge::Top, kPromptKey);
    // The bar owns the prompt; requests still waiting when it goes are refused
    // by the engine as they are released.
    prompt = &attach_state(bar, kPromptKey, std::make_unique<Prompt>(Prompt{window, origin.text, bar, {}}));
    prompt->requests.emplace_back(GObjectPtr<WebKitPermissionRequest>(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));

    overlay_bar_add_text(prompt->bar, origin.host + " wants to show notifications");
    overlay_bar_add_button(prompt->bar, "Allow", [prompt] { decide(*prompt, NotificationDecision::Allow); });
    overlay_bar_add_button(prompt->bar, "Block", [prompt] { decide(*prompt, NotificationDecision::Block); });
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data)
{
    auto& window = *static_cast<ShellWindow*>(data);
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default, as browsers
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const std::optional<PageOrigin> origin = page_origin(view);
    if (!origin) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    const nlohmann::json& decisions = decision_record(window.app).entries();
    if (const auto found = decisions.find(origin->text); found != decisions.end())
        answer(request, *notification_decision(*found));
    else
        ask(window, *origin, request);
    return TRUE;
}

// A prompt belongs to the page that asked: a new page closes it unanswered.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer overlay)
{
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (GtkWidget* bar = overlay_slot_bar(GTK_OVERLAY(overlay), kPromptKey)) overlay_bar_close(bar);
}

struct OriginList {
    GList* list = nullptr;
    OriginList() = default;
    OriginList(const OriginList&) = delete;
    OriginList& operator=(const OriginList&) = delete;
    ~OriginList() { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref)); }
    void add(const std::string& origin)
    {
        if (WebKitSecurityOrigin* parsed = webkit_security_origin_new_for_uri(origin.c_str()))
            list = g_list_prepend(list, parsed);
    }
};

void bring_to_front(WebKitNotification*, gpointer window)
{
    // A click on the notification is the user's own request for the window.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)); surface != nullptr && GDK_IS_X11_WINDOW(surface))
        time = gdk_x11_get_server_time(surface);
#endif
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present_with_time(GTK_WINDOW(window), time);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer window)
{
    // Connected first, so it runs before the engine passes the click to the page.
    g_signal_connect_object(notification, "clicked", G_CALLBACK(bring_to_front), window, GConnectFlags{});
    return FALSE;  // the engine shows it on the desktop
}

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer app)
{
    OriginList allowed;
    OriginList blocked;
    for (const auto& [origin, decision] : decision_record(*static_cast<AppHandle*>(app)).entries().items())
        (notification_decision(decision) == NotificationDecision::Allow ? allowed : blocked).add(origin);
    webkit_web_context_initialize_notification_permissions(context, allowed.list, blocked.list);
}

}  // namespace

void install_notification_decisions(AppHandle& app, WebKitWebContext* context)
{
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notification_permissions), &app);
}

void install_notification_clicks(ShellWindow& window)
{
    g_signal_connect_object(window.view, "show-notification", G_CALLBACK(on_show_notification), window.window,
                            GConnectFlags{});
}

void install_permissions(ShellWindow& window)
{
    // Read now, so that a record that can't be used is told in this window.
    decision_record(window.app);
    g_signal_connect(window.view, "permission-request", G_CALLBACK(on_permission_request), &window);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), window.overlay);
}

}  // namespace shell
