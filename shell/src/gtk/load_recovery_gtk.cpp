// The failure page, its retries and recovery from an ended web process: the
// engine's signals wired to the decisions in shell/load_recovery.h.

#include "load_recovery_gtk.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "overlay_gtk.h"
#include "shell/load_recovery.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

constexpr const char* kRecoveryKey = "shell-load-recovery";
constexpr std::string_view kFailurePagePath = "/failure.html";
// The bar that says the view can't show pages (one per window).
constexpr const char* kStoppedSlot = "shell-pages-stopped";

// Used only if the stored template can't be read.
constexpr std::string_view kPlainTemplate =
    "<!doctype html><meta charset=\"utf-8\"><title>{{headline}}</title><h1>{{headline}}</h1><p>{{explanation}}</p>"
    "<p><small>{{reason}}</small></p>"
    "<button data-address=\"{{address}}\" onclick=\"location.assign(this.dataset.address)\">Try again</button>";

struct Recovery {
    WebKitWebView* view;
    GtkOverlay* overlay;  // the window's, for the shell's own bar
    const AssetTable* assets;
    std::string page_template;  // decoded when first needed
    std::string failed_uri;
    FailureKind kind = FailureKind::Network;
    bool showing = false;          // the failure page is (about to be) shown
    bool committing_page = false;  // the next commit is the failure page's own
    unsigned attempt = 0;
    bool reload_after_end = false;  // the shell ended the web process to reload
    bool loading_failed_uri = false;  // the shell itself asks for the failed address
    TimerSource retry_timer;
    SignalHandler network_changed;
    CrashGuard crashes;

    void cancel_timer() { retry_timer.cancel(); }
};

void retry(Recovery& recovery);

void close_stopped_bar(const Recovery& recovery)
{
    if (GtkWidget* bar = overlay_slot_bar(recovery.overlay, kStoppedSlot)) overlay_bar_close(bar);
}

// Even the failure page's own process ended: nothing loads into the view
// until the user asks, and the window says why in its own surface.
void stop_and_tell(Recovery& recovery, std::string_view reason)
{
    recovery.cancel_timer();
    GtkWidget* bar = overlay_bar_new(recovery.overlay, OverlayEdge::Top, kStoppedSlot);
    overlay_bar_add_text(bar, "This window can't show pages: the process that shows them keeps ending.");
    overlay_bar_add_detail(bar, reason);
    Recovery* r = &recovery;
    overlay_bar_add_button(bar, "Try again", [r] {
        close_stopped_bar(*r);
        retry(*r);
    });
}

gboolean on_retry_timer(gpointer data)
{
    auto& recovery = *static_cast<Recovery*>(data);
    recovery.retry_timer.fired();
    retry(recovery);
    return G_SOURCE_REMOVE;
}

// The failed address is still the view's own (the failure page was loaded in
// its place), so a reload asks for it again and adds no history entry.
void retry(Recovery& recovery)
{
    if (!recovery.showing) return;
    recovery.cancel_timer();
    recovery.committing_page = false;
    // Once the failure page's own process has ended, the view has no address
    // left to reload: the shell asks for the failed one.
    const char* current = webkit_web_view_get_uri(recovery.view);
    if (current != nullptr && *current != '\0') {
        webkit_web_view_reload(recovery.view);
        return;
    }
    recovery.loading_failed_uri = true;
    webkit_web_view_load_uri(recovery.view, recovery.failed_uri.c_str());
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data);

void show_failure_page(Recovery& recovery, FailureKind kind, const char* failed_uri, std::string_view reason)
{
    recovery.cancel_timer();
    recovery.showing = true;
    recovery.kind = kind;
    recovery.failed_uri = failed_uri != nullptr ? failed_uri : "";
    // Start-up pays for neither the page nor the network monitor: only a
    // window that fails needs them.
    if (recovery.page_template.empty()) {
        Result<std::optional<std::string>> stored = recovery.assets->lookup(kFailurePagePath);
        recovery.page_template = stored && stored.value() ? *stored.value() : std::string(kPlainTemplate);
    }
    if (!recovery.network_changed.connected()) {
        recovery.network_changed.connect(g_network_monitor_get_default(), "network-changed",
                                         G_CALLBACK(on_network_changed), &recovery);
    }
    std::optional<std::chrono::seconds> next;
    if (retries_by_itself(kind)) next = retry_delay(recovery.attempt++);
    const std::string html = fill_failure_page(recovery.page_template, kind, recovery.failed_uri, reason, next);
    recovery.committing_page = true;
    webkit_web_view_load_alternate_html(recovery.view, html.c_str(), recovery.failed_uri.c_str(), nullptr);
    if (next) {
        recovery.retry_timer.start("shell: retry failed load", static_cast<guint>(next->count()) * 1000,
                                   on_retry_timer, &recovery);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data)
{
    if (!shows_failure_page({g_quark_to_string(error->domain), error->code})) return FALSE;
    const bool network = g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
    show_failure_page(*static_cast<Recovery*>(data), network_failure_kind(network), failing_uri, error->message);
    return TRUE;
}

std::string tls_reason(GTlsCertificateFlags errors)
{
    constexpr std::array<std::pair<GTlsCertificateFlags, std::string_view>, 7> kReasons{{
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "its certificate is not signed by a known authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "its certificate is for another site"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "its certificate is not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "its certificate has expired"},
        {G_TLS_CERTIFICATE_REVOKED, "its certificate has been revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "its certificate uses an insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "its certificate could not be checked"},
    }};
    std::string reason;
    for (const auto& [flag, text] : kReasons) {
        if ((errors & flag) == 0) continue;
        reason += reason.empty() ? "The service could not prove its identity: " : "; ";
        reason += text;
    }
    return reason.empty() ? "The service could not prove its identity." : reason + ".";
}

// Never allows the certificate: the page says why and offers only a retry.
gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags errors,
                       gpointer data)
{
    show_failure_page(*static_cast<Recovery*>(data), FailureKind::Tls, failing_uri, tls_reason(errors));
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& recovery = *static_cast<Recovery*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (recovery.committing_page) {
        recovery.committing_page = false;
        return;
    }
    // A real page is shown: nothing retries until the next failure.
    if (recovery.showing) close_stopped_bar(recovery);
    recovery.cancel_timer();
    recovery.showing = false;
    recovery.attempt = 0;
}

// The page's Try again (and its `online` listener) asks for the failed address
// again; the shell retries it as its own timer does. (Inside our page the
// document's own address is about:blank, so the page can't reload it itself.)
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data)
{
    auto& recovery = *static_cast<Recovery*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !recovery.showing) return FALSE;
    if (std::exchange(recovery.loading_failed_uri, false)) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The shell's own retries are reloads.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || recovery.failed_uri != uri) return FALSE;
    webkit_policy_decision_ignore(decision);
    recovery.retry_timer.start("shell: try again", 0, on_retry_timer, &recovery);
    return TRUE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data)
{
    auto& recovery = *static_cast<Recovery*>(data);
    if (available && recovery.showing && retries_by_itself(recovery.kind)) retry(recovery);
}

// After the web process ended: the failed address again while the failure page
// is up, the page the view showed otherwise.
void load_again(Recovery& recovery)
{
    if (recovery.showing)
        retry(recovery);
    else
        webkit_web_view_reload(recovery.view);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& recovery = *static_cast<Recovery*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        if (!std::exchange(recovery.reload_after_end, false)) return;
        load_again(recovery);
        return;
    }
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "The page used more memory than Tovane allows."
                          : "The process that shows the page ended.";
    switch (recovery.crashes.on_process_ended(CrashGuard::Clock::now(), recovery.showing)) {
    case CrashGuard::Action::Reload:
        load_again(recovery);
        return;
    case CrashGuard::Action::StopAndTell: stop_and_tell(recovery, why); return;
    case CrashGuard::Action::ShowFailurePage: break;
    }
    const std::string address = recovery.showing ? recovery.failed_uri
                                                 : std::string(webkit_web_view_get_uri(view) != nullptr
                                                                   ? webkit_web_view_get_uri(view)
                                                                   : "");
    show_failure_page(recovery, FailureKind::Crash, address.c_str(), why);
}

}  // namespace

void show_insecure_page(WebKitWebView* view, const char* uri)
{
    if (auto* recovery = state_of<Recovery>(GTK_WIDGET(view), kRecoveryKey))
        show_failure_page(*recovery, FailureKind::Insecure, uri, "The address is not secure (plain http:).");
}

void install_load_recovery(ShellWindow& window)
{
    Recovery* recovery = &attach_state(GTK_WIDGET(window.view), kRecoveryKey, std::make_unique<Recovery>());
    recovery->view = window.view;
    recovery->overlay = window.overlay;
    // The description, and so its asset table, outlives every window.
    recovery->assets = &window.app.description().assets;

    g_signal_connect(window.view, "load-failed", G_CALLBACK(on_load_failed), recovery);
    g_signal_connect(window.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), recovery);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), recovery);
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), recovery);
    g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), recovery);
}

void end_and_reload(WebKitWebView* view)
{
    if (auto* recovery = state_of<Recovery>(GTK_WIDGET(view), kRecoveryKey)) recovery->reload_after_end = true;
    webkit_web_view_terminate_web_process(view);
}

}  // namespace shell
