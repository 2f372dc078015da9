#include "permissions_gtk.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// ---- the desktop's notification service ----
//
// Notifications go to the desktop's service by a call of ours, each on its
// own, rather than through the engine's: the engine asks the service for its
// capabilities once per process with a 20 ms time limit, and a service that
// is slower to answer (a busy machine, a service started on demand) costs
// every later notification of the process, silently. Here each call has the
// bus's usual patience, and a call that fails is told.

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kFailureSlot = "shell-notification-failure";

// A notification of a page, and its number at the service once it answered.
struct Shown {
    GObjectPtr<WebKitNotification> notification;
    guint32 id = 0;
};

struct DesktopNotifications {
    GObjectPtr<GDBusConnection> bus;
    guint actions = 0;
    guint closings = 0;
    std::vector<Shown> shown;
};

DesktopNotifications& desktop_notifications()
{
    static DesktopNotifications notifications;
    return notifications;
}

Shown* shown_with(WebKitNotification* notification)
{
    for (Shown& shown : desktop_notifications().shown)
        if (shown.notification.get() == notification) return &shown;
    return nullptr;
}

Shown* shown_with(guint32 id)
{
    for (Shown& shown : desktop_notifications().shown)
        if (id != 0 && shown.id == id) return &shown;
    return nullptr;
}

// Takes the notification out of those shown; the caller holds it now.
GObjectPtr<WebKitNotification> forget(Shown* shown)
{
    auto& all = desktop_notifications().shown;
    GObjectPtr<WebKitNotification> notification = std::move(shown->notification);
    all.erase(all.begin() + (shown - all.data()));
    return notification;
}

void call_service(const char* method, GVariant* parameters, GAsyncReadyCallback done, gpointer data)
{
    g_dbus_connection_call(desktop_notifications().bus.get(), kNotificationsName, kNotificationsPath,
                           kNotificationsName, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done,
                           data);
}

void on_closed_at_service(GObject* bus, GAsyncResult* result, gpointer)
{
    GError* raw = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw)) g_variant_unref(reply);
    // Already gone from the desktop: nothing more to do.
    GErrorPtr error(raw);
}

void close_at_service(guint32 id)
{
    call_service("CloseNotification", g_variant_new("(u)", id), on_closed_at_service, nullptr);
}

// The page closed it (or replaced it by one of the same tag).
void on_page_closed(WebKitNotification* notification, gpointer)
{
    Shown* shown = shown_with(notification);
    if (shown == nullptr) return;
    const guint32 id = shown->id;
    GObjectPtr<WebKitNotification> held = forget(shown);
    if (id != 0) close_at_service(id);
}

void on_service_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                       GVariant* parameters, gpointer)
{
    const bool invoked = g_str_equal(signal, "ActionInvoked");
    if (invoked && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    if (!invoked && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    g_variant_get_child(parameters, 0, "u", &id);
    Shown* shown = shown_with(id);
    if (shown == nullptr) return;
    if (invoked) {
        const char* action = nullptr;
        g_variant_get_child(parameters, 1, "&s", &action);
        if (g_strcmp0(action, "default") == 0) webkit_notification_clicked(shown->notification.get());
        return;
    }
    // Dismissed on the desktop: the page hears it closed.
    GObjectPtr<WebKitNotification> held = forget(shown);
    webkit_notification_close(held.get());
}

// The session bus, and the service's signals on it. Null when there is no
// session bus; asked again for the next notification.
GDBusConnection* session_bus(GError** error)
{
    DesktopNotifications& notifications = desktop_notifications();
    if (notifications.bus && g_dbus_connection_is_closed(notifications.bus.get())) {
        g_dbus_connection_signal_unsubscribe(notifications.bus.get(), notifications.actions);
        g_dbus_connection_signal_unsubscribe(notifications.bus.get(), notifications.closings);
        notifications.bus.reset();
    }
    if (notifications.bus) return notifications.bus.get();
    notifications.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error));
    if (!notifications.bus) return nullptr;
    // Whoever owns the name now: a service that restarts keeps its place.
    for (auto [signal, subscription] : {std::pair{"ActionInvoked", &notifications.actions},
                                        std::pair{"NotificationClosed", &notifications.closings}})
        *subscription = g_dbus_connection_signal_subscribe(notifications.bus.get(), nullptr, kNotificationsName,
                                                           signal, kNotificationsPath, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal, nullptr,
                                                           nullptr);
    return notifications.bus.get();
}

// A notification the desktop did not take is told in its window, and the
// page hears it closed: nothing is lost without a word.
void tell_failure(WebKitNotification* notification, WebKitWebView* view, const char* reason)
{
    g_warning("the desktop did not show a notification: %s", reason);
    if (ShellWindow* window = view != nullptr ? shell_window_of(view) : nullptr) {
        GtkWidget* bar = overlay_bar_new(window->overlay, OverlayEdge::Top, kFailureSlot);
        const char* title = webkit_notification_get_title(notification);
        overlay_bar_add_text(bar, std::string("A notification could not be shown: \u201c") +
                                      (title != nullptr ? title : "") + "\u201d");
        overlay_bar_add_detail(bar, reason);
        overlay_bar_add_button(bar, "Close", [bar] { overlay_bar_close(bar); });
        overlay_bar_close_after(bar, 30);
    }
    webkit_notification_close(notification);
}

struct Sending {
    GObjectPtr<WebKitNotification> notification;
    GObjectPtr<WebKitWebView> view;
};

void on_notified(GObject* bus, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    GErrorPtr error(raw);
    Shown* shown = shown_with(sending->notification.get());
    if (reply == nullptr) {
        if (shown == nullptr) return;  // the page closed it meanwhile
        GObjectPtr<WebKitNotification> held = forget(shown);
        tell_failure(held.get(), sending->view.get(), error ? error->message : "no answer");
        return;
    }
    guint32 id = 0;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // One the service gave the same number before is of a service that has
    // started again since: it is gone from the desktop.
    while (Shown* earlier = shown_with(id)) {
        GObjectPtr<WebKitNotification> gone = forget(earlier);
        webkit_notification_close(gone.get());
    }
    shown = shown_with(sending->notification.get());
    if (shown != nullptr)
        shown->id = id;
    else if (id != 0)
        close_at_service(id);  // closed by the page before the desktop answered
}

void send_to_desktop(WebKitWebView* view, WebKitNotification* notification)
{
    GError* raw = nullptr;
    if (session_bus(&raw) == nullptr) {
        GErrorPtr error(raw);
        tell_failure(notification, view, error ? error->message : "no session bus");
        return;
    }
    desktop_notifications().shown.push_back(
        Shown{GObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(notification))), 0});
    g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), nullptr);

    // The program's icon (its installed icon bears the program's name) and
    // its desktop entry, so that the desktop shows whose it is.
    const char* program = g_get_prgname();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (program != nullptr) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(program));
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    const char* name = g_get_application_name();
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", name != nullptr ? name : "", 0u,
                                         program != nullptr ? program : "", title != nullptr ? title : "",
                                         body != nullptr ? body : "", &actions, &hints, -1);
    auto* sending = new Sending{GObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(notification))),
                                GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view)))};
    call_service("Notify", parameters, on_notified, sending);
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer window)
{
    // Connected first, so it runs before the engine passes the click to the page.
    g_signal_connect_object(notification, "clicked", G_CALLBACK(bring_to_front), window, GConnectFlags{});
    send_to_desktop(view, notification);
    return TRUE;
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
