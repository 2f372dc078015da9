#include "closing_gtk.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app_handle.h"
#include "downloads_gtk.h"
#include "overlay_gtk.h"
#include "shared_gtk.h"
#include "page_watch_gtk.h"
#include "window_placement_gtk.h"
#include "widget_state_gtk.h"
#include "shell/closing.h"

namespace shell {

namespace {

constexpr const char* kClosingKey = "shell-closing";
// How often a page being asked is looked at: one whose web process the engine
// says has stopped answering would hold its window open for ever (closing.h).
constexpr guint kPageLookMilliseconds = 1000;
// After the page's answer to the shell's own question, how long its `close`
// may still be on its way before the close counts as declined ("Stay").
constexpr guint kCloseOnItsWayMilliseconds = 300;
// How long the close waits for the page's process to be free (its answer to
// a first question) before it is sent all the same.
constexpr guint kFreeProcessMilliseconds = 1000;

using Clock = std::chrono::steady_clock;

enum class Pending {
    None,
    Window,   // the user closes this window
    Program,  // the user closes the program, and this window's page is asked
};

struct Closing;

// Every window's closing, for the program's close.
std::vector<Closing*>& closings()
{
    static std::vector<Closing*> all;
    return all;
}

closing::ProgramClose& program_close()
{
    static closing::ProgramClose close;
    return close;
}

// The program's own windows have all gone: the loop ends with the last window.
bool ending = false;

void end_if_no_window_left();

struct Closing {
    ShellWindow& window;
    Pending pending = Pending::None;
    // The window is being destroyed.
    bool going = false;
    std::optional<Clock::time_point> engine_silent_since;
    // What the page did since it was asked. The engine closes a page that
    // hasn't answered within 50 ms, whatever it would have said, and the page
    // asks its question afterwards: only a `close` after the page's question,
    // or with the page's answer to the shell's question following it and no
    // question between, is the page's agreement.
    bool close_seen = false;
    Clock::time_point close_seen_at;
    bool asked_user_before_close = false;
    bool asked_user_after_close = false;
    bool answered = false;
    // A close the user asked for after answering the page's question, before
    // its answer was known: made once the page has kept its window.
    std::optional<closing::ProgramClose::Window> asked_again;
    TimerSource page_look;
    TimerSource declined;
    TimerSource free_wait;
    // The close of this round of asking has been sent to the page.
    bool close_sent = false;
    unsigned round = 0;
    GObjectPtr<GCancellable> questions{g_cancellable_new()};
    GtkWidget* question = nullptr;
    // False once this has gone (the engine's `close` can destroy the window
    // within webkit_web_view_try_close()).
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit Closing(ShellWindow& w) : window(w) { closings().push_back(this); }
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    ~Closing()
    {
        g_cancellable_cancel(questions.get());
        if (question != nullptr) g_signal_handlers_disconnect_by_data(question, this);
        g_signal_handlers_disconnect_by_data(window.window, this);
        g_object_set_data(G_OBJECT(window.window), kClosingKey, nullptr);
        *alive = false;
        std::erase(closings(), this);
        gone();
    }
    closing::ProgramClose::Window id() const { return reinterpret_cast<closing::ProgramClose::Window>(this); }
    void gone();
};

Closing* find(closing::ProgramClose::Window id)
{
    for (Closing* closing : closings())
        if (closing->id() == id) return closing;
    return nullptr;
}

void on_question_destroyed(GtkWidget*, gpointer data)
{
    static_cast<Closing*>(data)->question = nullptr;
}

void destroy_window(Closing& closing)
{
    closing.going = true;
    gtk_widget_destroy(GTK_WIDGET(closing.window.window));
}

void stop_asking(Closing& closing)
{
    closing.pending = Pending::None;
    closing.asked_again.reset();
    closing.page_look.cancel();
    closing.declined.cancel();
    closing.free_wait.cancel();
}

void ask_next();
gboolean ask_next_when_idle(gpointer);

// The user chose to stay (or to keep the downloads): every window stays.
void program_stays()
{
    program_close().stayed();
    for (Closing* closing : closings()) {
        stop_asking(*closing);
        if (!closing->going) gtk_widget_show(GTK_WIDGET(closing->window.window));
    }
}

// Every page agreed: the windows go, the pages' windows first, and the loop
// ends with the last of the program's own.
void close_every_window()
{
    std::vector<GtkWidget*> windows;
    for (Closing* closing : closings()) {
        if (closing->going) continue;
        note_window_placement(closing->window);
        closing->going = true;
        GtkWidget* window = GTK_WIDGET(closing->window.window);
        if (closing->window.label.empty())
            windows.insert(windows.begin(), window);
        else
            windows.push_back(window);
    }
    program_close().finish();
    for (GtkWidget* window : windows) gtk_widget_hide(window);
    for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

void ask_about_downloads(Closing& closing)
{
    if (closing.question != nullptr) return;
    gtk_window_present(closing.window.window);
    GtkWidget* bar = overlay_bar_new(closing.window.overlay, OverlayEdge::Top);
    closing.question = bar;
    g_signal_connect(bar, "destroy", G_CALLBACK(on_question_destroyed), &closing);
    overlay_bar_add_text(bar, closing::downloads_question(running_downloads()));
    Closing* raw = &closing;
    overlay_bar_add_button(bar, "Close", [raw] {
        overlay_bar_close(raw->question);
        // The windows go once the engine has ended the downloads, so that
        // what they wrote is gone before the program ends.
        for (Closing* closing : closings()) gtk_widget_hide(GTK_WIDGET(closing->window.window));
        cancel_downloads([] { close_every_window(); });
    });
    overlay_bar_add_button(bar, "Keep downloading", [raw] {
        overlay_bar_close(raw->question);
        program_stays();
    });
}

// Every page agreed: the running downloads are asked about once, in the
// window the user closed first.
void program_agreed(Closing& first)
{
    closing::CloseState state{true, true, running_downloads(), false};
    if (closing::next_step(state) == closing::CloseStep::AskDownloads)
        ask_about_downloads(first);
    else
        close_every_window();
}

// The page agreed: no `beforeunload`, or the user chose to leave.
void page_agreed(Closing& closing)
{
    const Pending pending = std::exchange(closing.pending, Pending::None);
    closing.asked_again.reset();
    closing.page_look.cancel();
    closing.declined.cancel();
    closing.free_wait.cancel();
    if (pending == Pending::Window) {
        destroy_window(closing);
        return;
    }
    // Out of the way of the next window's question; back should the user
    // stay in another.
    note_window_placement(closing.window);
    gtk_widget_hide(GTK_WIDGET(closing.window.window));
    program_close().agreed(closing.id());
    ask_next();
}

void page_declined(Closing& closing)
{
    const std::optional<closing::ProgramClose::Window> again = closing.asked_again;
    if (closing.pending == Pending::Program)
        program_stays();
    else
        stop_asking(closing);
    if (again)
        if (Closing* asked = find(*again); asked != nullptr && !asked->going) request_close(asked->window);
}

gboolean on_declined(gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    closing.declined.fired();
    page_declined(closing);
    return G_SOURCE_REMOVE;
}

// The page has answered the shell's question, asked after the close: the
// engine handled the close before it, so a page that agreed has said so by
// now (or its word is on its way). A page that didn't keeps its window.
void on_question_answered(GObject* view, GAsyncResult* result, gpointer data)
{
    GObjectPtr<GCancellable> cancelled(static_cast<GCancellable*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    g_clear_error(&error);
    // An error is an answer too: the page's process has handled the close.
    if (g_cancellable_is_cancelled(cancelled.get())) return;
    auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(cancelled.get()), kClosingKey));
    if (closing == nullptr || closing->pending == Pending::None) return;
    closing->answered = true;
    if (closing->close_seen) {
        if (!closing->asked_user_after_close) {
            page_agreed(*closing);
            return;
        }
        // The engine gave up on the page before it asked the user; what the
        // user answered is not told: the window stays, nothing is lost.
        g_printerr("shell: the page asked after the engine had closed it; the window stays\n");
        page_declined(*closing);
        return;
    }
    closing->declined.start("shell: the page kept its window", kCloseOnItsWayMilliseconds, on_declined, closing);
}

gboolean on_page_look(gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    closing.page_look.fired();
    if (closing.pending == Pending::None) return G_SOURCE_REMOVE;
    // The engine's word that the page doesn't answer: its report, or its own
    // close of a page that didn't answer the close in time, with no answer
    // to the shell's question since.
    // A page that put its question to the user after the engine's close has
    // answered since: once the user has answered it, what the page says
    // next (its answer to the shell's question) is on its way.
    std::optional<Clock::time_point> silent_since = closing.engine_silent_since;
    if (closing.close_seen && !closing.answered && !closing.asked_user_after_close &&
        (!silent_since || closing.close_seen_at < *silent_since))
        silent_since = closing.close_seen_at;
    std::optional<std::chrono::milliseconds> silent_for;
    if (silent_since)
        silent_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *silent_since);
    if (closing::close_without_page(page_dialog_open(closing.window), silent_for)) {
        page_agreed(closing);
        return G_SOURCE_REMOVE;
    }
    closing.page_look.start("shell: look at the page asked to close", kPageLookMilliseconds, on_page_look, &closing);
    return G_SOURCE_REMOVE;
}

void on_responsive_changed(GObject*, GParamSpec*, gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    if (webkit_web_view_get_is_web_process_responsive(closing.window.view))
        closing.engine_silent_since.reset();
    else if (!closing.engine_silent_since)
        closing.engine_silent_since = Clock::now();
}

// Sends the page the close: its `beforeunload`, in the engine's own dialog.
void send_close(Closing& closing)
{
    if (closing.close_sent || closing.pending == Pending::None || closing.going) return;
    closing.close_sent = true;
    closing.free_wait.cancel();
    const Pending why = closing.pending;
    GCancellable* questions = closing.questions.get();
    const std::shared_ptr<bool> alive = closing.alive;
    webkit_web_view_try_close(closing.window.view);
    if (!*alive || closing.pending != why || closing.going) return;
    webkit_web_view_evaluate_javascript(closing.window.view, "0", -1, kShellWorld, nullptr, nullptr,
                                        on_question_answered, g_object_ref(questions));
}

gboolean on_free_wait(gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    closing.free_wait.fired();
    send_close(closing);
    return G_SOURCE_REMOVE;
}

// The page's process has answered the first question: nothing it was doing
// before (closing the window asked before this one, in the same process) is
// left in its way.
void on_process_free(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::pair<GObjectPtr<GCancellable>, unsigned>> asked(
        static_cast<std::pair<GObjectPtr<GCancellable>, unsigned>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    g_clear_error(&error);
    if (g_cancellable_is_cancelled(asked->first.get())) return;
    auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(asked->first.get()), kClosingKey));
    if (closing != nullptr && closing->round == asked->second) send_close(*closing);
}

// Asks the page whether it may close. The engine closes a page that has not
// answered within 50 ms, whatever it would have said; a process still busy
// with another window's close (the program's close asks the windows of one
// process in turn) would lose its page's question that way. So the close is
// sent once the process has answered a first, trivial question (or after a
// second, for a process that answers nothing).
void ask_page(Closing& closing, Pending why)
{
    closing.pending = why;
    closing.declined.cancel();
    closing.close_seen = closing.asked_user_before_close = closing.asked_user_after_close = closing.answered = false;
    closing.close_sent = false;
    closing.asked_again.reset();
    ++closing.round;
    if (why == Pending::Program) gtk_window_present(closing.window.window);
    if (!webkit_web_view_get_is_web_process_responsive(closing.window.view) && !closing.engine_silent_since)
        closing.engine_silent_since = Clock::now();
    closing.page_look.start("shell: look at the page asked to close", kPageLookMilliseconds, on_page_look, &closing);
    GCancellable* questions = closing.questions.get();
    g_object_set_data(G_OBJECT(questions), kClosingKey, &closing);
    closing.free_wait.start("shell: wait for the page's process to close", kFreeProcessMilliseconds, on_free_wait,
                            &closing);
    webkit_web_view_evaluate_javascript(
        closing.window.view, "0", -1, kShellWorld, nullptr, questions, on_process_free,
        new std::pair<GObjectPtr<GCancellable>, unsigned>(GObjectPtr<GCancellable>(g_object_ref(questions)),
                                                          closing.round));
}

void ask_next()
{
    closing::ProgramClose& close = program_close();
    if (!close.active()) return;
    if (const std::optional<closing::ProgramClose::Window> next = close.asking()) {
        if (Closing* closing = find(*next)) ask_page(*closing, Pending::Program);
        return;
    }
    // Every page agreed; the window the user closed asks about the downloads.
    Closing* first = nullptr;
    if (const std::optional<closing::ProgramClose::Window> id = close.first()) first = find(*id);
    if (first != nullptr)
        program_agreed(*first);
    else
        close.finish();
}

gboolean ask_next_when_idle(gpointer)
{
    ask_next();
    return G_SOURCE_REMOVE;
}

void Closing::gone()
{
    closing::ProgramClose& close = program_close();
    const bool was_asked = close.asking() == id();
    close.gone(id());
    // Not from within the window's destruction.
    if (was_asked) g_idle_add(ask_next_when_idle, nullptr);
    end_if_no_window_left();
}

void end_if_no_window_left()
{
    if (!ending) return;
    if (std::any_of(closings().begin(), closings().end(), [](const Closing* c) { return !c->going; })) return;
    ending = false;
    gtk_main_quit();
}

// Asks every window's page, `first` first; the program ends when all agreed.
void close_program(Closing& first)
{
    closing::ProgramClose& close = program_close();
    // Asked already: a page's dialog, or the download question, is on screen.
    if (close.active()) return;
    std::vector<closing::ProgramClose::Window> others;
    for (Closing* closing : closings())
        if (!closing->going) others.push_back(closing->id());
    close.start(first.id(), others);
    ask_next();
}

void on_view_close(WebKitWebView*, gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    switch (closing::page_close(closing.pending != Pending::None, !closing.window.label.empty())) {
    case closing::PageClose::Agreed:
        if (closing.asked_user_before_close || closing.answered)
            page_agreed(closing);
        else {
            closing.close_seen = true;  // the page's answer to the shell's question tells
            closing.close_seen_at = Clock::now();
        }
        break;
    case closing::PageClose::CloseWindow: destroy_window(closing); break;
    case closing::PageClose::Ignore:
        g_printerr("shell: a page tried to close the window %s; only the user closes it\n",
                   closing.window.label.c_str());
        break;
    }
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto& closing = *static_cast<Closing*>(data);
    if (closing.pending != Pending::None &&
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        (closing.close_seen ? closing.asked_user_after_close : closing.asked_user_before_close) = true;
    return FALSE;  // the engine's own dialog
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    request_close(static_cast<Closing*>(data)->window);
    return GDK_EVENT_STOP;
}

void on_window_destroy(GtkWidget*, gpointer data)
{
    static_cast<Closing*>(data)->going = true;
}

int windows_open()
{
    return static_cast<int>(
        std::count_if(closings().begin(), closings().end(), [](const Closing* c) { return !c->going; }));
}

}  // namespace

void install_closing(ShellWindow& window)
{
    Closing* closing = &attach_state(GTK_WIDGET(window.view), kClosingKey, std::make_unique<Closing>(window));
    g_object_set_data(G_OBJECT(window.window), kClosingKey, closing);
    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), closing);
    g_signal_connect(window.window, "destroy", G_CALLBACK(on_window_destroy), closing);
    g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), closing);
    g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), closing);
    g_signal_connect(window.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), closing);
}

void request_close(ShellWindow& window)
{
    note_window_placement(window);
    auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(window.window), kClosingKey));
    if (closing == nullptr) {
        gtk_widget_destroy(GTK_WIDGET(window.window));
        return;
    }
    const bool dialog_up = closing->pending != Pending::None && page_dialog_open(window);
    if (program_close().active() || closing->question != nullptr || dialog_up) {
        // Asked already: present what asks.
        std::optional<closing::ProgramClose::Window> asked = program_close().asking();
        Closing* asking = asked ? find(*asked) : closing;
        if (asking == nullptr) return;
        // The user has answered the page's question ("Stay") and closes again
        // before the page's answer is in: a new close, once it is.
        const bool answered = asking->asked_user_before_close || asking->asked_user_after_close;
        if (asking->pending != Pending::None && answered && asking->question == nullptr &&
            !page_dialog_open(asking->window)) {
            asking->asked_again = closing->id();
            return;
        }
        gtk_window_present(asking->window.window);
        return;
    }
    if (closing::closing_ends_program(!window.label.empty(), window.app.open_windows(), windows_open())) {
        close_program(*closing);
        return;
    }
    ask_page(*closing, Pending::Window);
}

void request_close_all(ShellWindow& from)
{
    auto* closing = static_cast<Closing*>(g_object_get_data(G_OBJECT(from.window), kClosingKey));
    if (closing == nullptr) return;
    note_window_placement(from);
    close_program(*closing);
}

void close_remaining_windows()
{
    ending = true;
    if (windows_open() == 0) {
        end_if_no_window_left();
        return;
    }
    // The windows the pages opened are asked, as the program's close asks them.
    for (Closing* closing : closings()) {
        if (closing->going) continue;
        close_program(*closing);
        break;
    }
}

}  // namespace shell
