#include "closing_gtk.h"

#include <memory>

#include "app_handle.h"
#include "downloads_gtk.h"
#include "overlay_gtk.h"
#include "window_placement_gtk.h"
#include "widget_state_gtk.h"
#include "shell/closing.h"

namespace shell {

namespace {

constexpr const char* kClosingKey = "shell-closing";
// How often closing looks whether a page that hasn't answered yet still can:
// a page whose web process has stopped answering (the engine's word) would
// hold its window open for ever, so the window closes without it. A page
// that is only slow (a loaded machine) is waited for: it may hold a draft.
constexpr unsigned kPageAnswerMilliseconds = 5000;

struct Closing {
    ShellWindow& window;
    closing::CloseState state;
    bool dialog_shown = false;
    TimerSource page_answer;
    GtkWidget* question = nullptr;

    explicit Closing(ShellWindow& w) : window(w) {}
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    ~Closing()
    {
        if (question != nullptr) g_signal_handlers_disconnect_by_data(question, this);
        g_signal_handlers_disconnect_by_data(window.window, this);
        g_object_set_data(G_OBJECT(window.window), kClosingKey, nullptr);
    }
};

void on_question_destroyed(GtkWidget*, gpointer data)
{
    static_cast<Closing*>(data)->question = nullptr;
}

void destroy_window(gpointer window)
{
    gtk_widget_destroy(GTK_WIDGET(window));
}

void ask_about_downloads(Closing& closing)
{
    if (closing.question != nullptr) return;
    gtk_window_present(closing.window.window);
    GtkWidget* bar = overlay_bar_new(closing.window.overlay, OverlayEdge::Top);
    closing.question = bar;
    g_signal_connect(bar, "destroy", G_CALLBACK(on_question_destroyed), &closing);
    overlay_bar_add_text(bar, closing::downloads_question(closing.state.running_downloads));
    Closing* raw = &closing;
    overlay_bar_add_button(bar, "Close", [raw] {
        raw->state.downloads_cancelled = true;
        overlay_bar_close(raw->question);
        // The window goes once the engine has ended the downloads, so that
        // what they wrote is gone before the program ends.
        gtk_widget_hide(GTK_WIDGET(raw->window.window));
        GObjectPtr<GtkWidget> window(GTK_WIDGET(g_object_ref(raw->window.window)));
        cancel_downloads([window = std::shared_ptr<GtkWidget>(window.release(), g_object_unref)] {
            destroy_window(window.get());
        });
    });
    overlay_bar_add_button(bar, "Keep downloading", [raw] {
        raw->state = {};
        overlay_bar_close(raw->question);
    });
}

void go_on(Closing& closing)
{
    // Only the program's own (labelled) windows count: a window a page opened
    // never ends the program.
    closing.state.last_window = !closing.window.label.empty() && closing.window.app.open_windows() <= 1;
    closing.state.running_downloads = running_downloads();
    switch (closing::next_step(closing.state)) {
    case closing::CloseStep::AskPage:
        closing.dialog_shown = false;
        webkit_web_view_try_close(closing.window.view);
        break;
    case closing::CloseStep::AskDownloads: ask_about_downloads(closing); break;
    case closing::CloseStep::Close: gtk_widget_destroy(GTK_WIDGET(closing.window.window)); break;
    }
}

gboolean on_page_silent(gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    closing.page_answer.fired();
    if (closing.dialog_shown) return G_SOURCE_REMOVE;
    if (webkit_web_view_get_is_web_process_responsive(closing.window.view)) {
        closing.page_answer.start("shell: wait for the page to agree to close", kPageAnswerMilliseconds,
                                  on_page_silent, &closing);
        return G_SOURCE_REMOVE;
    }
    closing.state.page_agreed = true;
    go_on(closing);
    return G_SOURCE_REMOVE;
}

// The page agreed: no `beforeunload`, or the user chose to leave.
void on_view_close(WebKitWebView*, gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    closing.page_answer.cancel();
    closing.state.page_agreed = true;
    go_on(closing);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        auto& closing = *static_cast<Closing*>(data);
        closing.dialog_shown = true;
        closing.page_answer.cancel();
    }
    return FALSE;  // the engine's own dialog
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    request_close(static_cast<Closing*>(data)->window);
    return GDK_EVENT_STOP;
}

}  // namespace

void install_closing(ShellWindow& window)
{
    Closing* closing = &attach_state(GTK_WIDGET(window.view), kClosingKey, std::make_unique<Closing>(window));
    g_object_set_data(G_OBJECT(window.window), kClosingKey, closing);
    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), closing);
    g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), closing);
    g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), closing);
}

void request_close(ShellWindow& window)
{
    note_window_placement(window);
    auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(window.window), kClosingKey));
    if (closing == nullptr) {
        gtk_widget_destroy(GTK_WIDGET(window.window));
        return;
    }
    // Asked already: the question, or the page's dialog, is on screen.
    if (closing->question != nullptr) return;
    closing->state = {};
    closing->page_answer.start("shell: wait for the page to agree to close", kPageAnswerMilliseconds, on_page_silent,
                               closing);
    go_on(*closing);
}

void request_close_all()
{
    // Held: a window whose page cannot be asked goes at once.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) g_object_ref(item->data);
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(item->data), kClosingKey));
        if (closing != nullptr) request_close(closing->window);
    }
    g_list_free_full(windows, g_object_unref);
}

}  // namespace shell
