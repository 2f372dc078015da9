// The page's state in the window: the engine's signals and the shell's own
// question to the page wired to shell/page_watch.h, and the bars that say it.

#include "page_watch_gtk.h"

#include "load_recovery_gtk.h"
#include "overlay_gtk.h"
#include "shared_gtk.h"
#include "shell/page_watch.h"
#include "widget_state_gtk.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>
#include <utility>

namespace shell {

namespace {

constexpr const char* kWatchKey = "shell-page-watch";

using Clock = PageResponsiveness::Clock;
constexpr auto kQuestionMilliseconds =
    static_cast<guint>(std::chrono::milliseconds(kPageQuestionInterval).count());
constexpr auto kConnectingMilliseconds = static_cast<guint>(std::chrono::milliseconds(kConnectingDelay).count());

// The user's input to the window, seen before the view (and the page) gets it.
// Keys reach the window first; clicks and scrolls reach the view first, which
// takes them, so those are watched on the view as well.
constexpr const char* kInputs[] = {"key-press-event", "button-press-event", "scroll-event", "focus-in-event",
                                   "delete-event"};
constexpr const char* kViewInputs[] = {"button-press-event", "scroll-event"};

struct Watch;

// One question in flight. The watch may be gone when the answer comes: the
// cancellable tells.
struct Question {
    GObjectPtr<GCancellable> cancelled;
    Watch* watch;
};

struct Watch {
    explicit Watch(ShellWindow& shown) : window(shown) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    ShellWindow& window;
    PageResponsiveness page;
    GObjectPtr<GCancellable> questions{g_cancellable_new()};
    TimerSource tick;
    TimerSource connecting;
    // On the window, which outlives the view this state belongs to.
    SignalHandler input[std::size(kInputs)];
    // The engine's own dialog for the page's alert, confirm, prompt or
    // "leave this page?", a child of the view while it waits for the user.
    SignalHandler dialog_gone;
    GtkWidget* hung_bar = nullptr;
    GtkWidget* connecting_bar = nullptr;
    bool first_page_shown = false;
    bool focused_before = false;

    ~Watch() { g_cancellable_cancel(questions.get()); }
};

void update(Watch& watch);
void keep_asking(Watch& watch);

void on_answer(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GObjectPtr<GObject> view(g_async_result_get_source_object(result));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view.get()), result, &error))
        g_object_unref(value);
    g_clear_error(&error);
    if (g_cancellable_is_cancelled(question->cancelled.get())) return;
    // An error is an answer too: the page went away, or its process ended.
    question->watch->page.answered();
    update(*question->watch);
}

void ask(Watch& watch)
{
    if (!watch.page.may_ask()) return;
    watch.page.asked(Clock::now());
    auto* question = new Question{GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(watch.questions.get()))), &watch};
    webkit_web_view_evaluate_javascript(watch.window.view, "0", -1, kShellWorld, nullptr, nullptr, on_answer,
                                        question);
}

void close_hung_bar(Watch& watch)
{
    if (watch.hung_bar != nullptr) overlay_bar_close(watch.hung_bar);
}

void on_bar_destroyed(GtkWidget*, gpointer data)
{
    static_cast<Watch*>(data)->hung_bar = nullptr;
}

void on_connecting_destroyed(GtkWidget*, gpointer data)
{
    static_cast<Watch*>(data)->connecting_bar = nullptr;
}

void show_hung_bar(Watch& watch)
{
    if (watch.hung_bar != nullptr) return;
    watch.hung_bar = overlay_bar_new(watch.window.overlay, OverlayEdge::Top);
    g_signal_connect(watch.hung_bar, "destroy", G_CALLBACK(on_bar_destroyed), &watch);
    overlay_bar_add_text(watch.hung_bar, "The page isn't responding");
    Watch* w = &watch;
    overlay_bar_add_button(watch.hung_bar, "Wait", [w] {
        w->page.wait(Clock::now());
        close_hung_bar(*w);
    });
    overlay_bar_add_button(watch.hung_bar, "Reload", [w] {
        close_hung_bar(*w);
        end_and_reload(w->window.view);
    });
}

void update(Watch& watch)
{
    if (watch.page.hung(Clock::now()))
        show_hung_bar(watch);
    else if (watch.page.takes_keys(Clock::now()))
        close_hung_bar(watch);
}

gboolean on_tick(gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    watch.tick.fired();
    update(watch);
    if (watch.page.keeps_asking(Clock::now())) keep_asking(watch);
    return G_SOURCE_REMOVE;
}

// Asks at once, and from then on every interval while the window is in use.
void keep_asking(Watch& watch)
{
    if (watch.tick.pending()) return;
    ask(watch);
    watch.tick.start("shell: ask the page", kQuestionMilliseconds, on_tick, &watch);
}

// Runs before the page gets the event: a page that hangs never sees it.
gboolean on_used(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    // The focus a new window gets from the desktop is nobody's input; the
    // user coming back to the window later is.
    if (event->type == GDK_FOCUS_CHANGE && !std::exchange(watch.focused_before, true)) return GDK_EVENT_PROPAGATE;
    watch.page.used(Clock::now());
    keep_asking(watch);
    return GDK_EVENT_PROPAGATE;
}

void on_dialog_gone(GtkWidget*, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    watch.dialog_gone.disconnect();
    watch.page.dialog_closed(Clock::now());
    update(watch);
    if (watch.page.keeps_asking(Clock::now())) keep_asking(watch);
}

void collect_child(GtkWidget* child, gpointer children)
{
    static_cast<std::vector<GtkWidget*>*>(children)->push_back(child);
}

std::vector<GtkWidget*> children_of(WebKitWebView* view)
{
    std::vector<GtkWidget*> children;
    gtk_container_forall(GTK_CONTAINER(view), collect_child, &children);
    return children;
}

// The dialog is on screen once the engine's own handler has run: the child
// the view has gained since is it. Without one (another handler took the
// dialog), the page's next answer ends it.
struct DialogLookout {
    Watch* watch;
    GObjectPtr<GCancellable> cancelled;
    std::vector<GtkWidget*> before;
};

gboolean find_dialog(gpointer data)
{
    std::unique_ptr<DialogLookout> lookout(static_cast<DialogLookout*>(data));
    if (g_cancellable_is_cancelled(lookout->cancelled.get())) return G_SOURCE_REMOVE;
    Watch& watch = *lookout->watch;
    for (GtkWidget* child : children_of(watch.window.view)) {
        if (std::find(lookout->before.begin(), lookout->before.end(), child) != lookout->before.end()) continue;
        watch.dialog_gone.connect(child, "destroy", G_CALLBACK(on_dialog_gone), &watch);
        break;
    }
    return G_SOURCE_REMOVE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog*, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    watch.page.dialog_shown();
    close_hung_bar(watch);
    auto* lookout = new DialogLookout{
        &watch, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(watch.questions.get()))), children_of(view)};
    g_idle_add(find_dialog, lookout);
    return FALSE;  // the engine's own dialog
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    watch.page.engine_says(webkit_web_view_get_is_web_process_responsive(watch.window.view) != FALSE, Clock::now());
    update(watch);
    if (watch.page.keeps_asking(Clock::now())) keep_asking(watch);
}

void first_page_shown(Watch& watch)
{
    watch.first_page_shown = true;
    watch.connecting.cancel();
    if (watch.connecting_bar != nullptr) overlay_bar_close(watch.connecting_bar);
}

gboolean on_connecting_timer(gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    watch.connecting.fired();
    if (watch.first_page_shown) return G_SOURCE_REMOVE;
    watch.connecting_bar = overlay_bar_new(watch.window.overlay, OverlayEdge::FloatingBottom);
    gtk_widget_set_valign(watch.connecting_bar, GTK_ALIGN_CENTER);
    g_signal_connect(watch.connecting_bar, "destroy", G_CALLBACK(on_connecting_destroyed), &watch);
    overlay_bar_add_text(watch.connecting_bar, connecting_text(watch.window.app.description().product_name));
    return G_SOURCE_REMOVE;
}

// A committed load paints next: the page, or the failure page in its place.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && !watch.first_page_shown) first_page_shown(watch);
}

// A window closed on a page that doesn't answer takes its web process with
// it, rather than leave it spinning after the program has gone.
void on_view_destroy(GtkWidget*, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    if (!watch.page.takes_keys(Clock::now())) webkit_web_view_terminate_web_process(watch.window.view);
}

}  // namespace

void install_page_watch(ShellWindow& window)
{
    auto state = std::make_unique<Watch>(window);
    // Before attach_state's own "destroy" handler, which deletes the state.
    g_signal_connect(window.view, "destroy", G_CALLBACK(on_view_destroy), state.get());
    Watch* watch = &attach_state(GTK_WIDGET(window.view), kWatchKey, std::move(state));
    g_signal_connect(window.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), watch);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), watch);
    g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), watch);
    for (const char* input : kViewInputs) g_signal_connect(window.view, input, G_CALLBACK(on_used), watch);
    // Input to the window, before the view (and the page) gets it.
    gtk_widget_add_events(GTK_WIDGET(window.window), GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK |
                                                         GDK_FOCUS_CHANGE_MASK);
    for (std::size_t i = 0; i < std::size(kInputs); ++i)
        watch->input[i].connect(window.window, kInputs[i], G_CALLBACK(on_used), watch);
    watch->connecting.start("shell: say connecting", kConnectingMilliseconds,
                            on_connecting_timer, watch);
}

bool page_dialog_open(const ShellWindow& window)
{
    const auto* watch = state_of<Watch>(GTK_WIDGET(window.view), kWatchKey);
    return watch != nullptr && watch->page.dialog_open();
}

bool page_takes_keys(const ShellWindow& window)
{
    const auto* watch = state_of<Watch>(GTK_WIDGET(window.view), kWatchKey);
    return watch == nullptr || watch->page.takes_keys(Clock::now());
}

}  // namespace shell
