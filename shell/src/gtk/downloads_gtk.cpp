#include "downloads_gtk.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launch_gtk.h"
#include "overlay_gtk.h"
#include "records_gtk.h"
#include "shared_gtk.h"
#include "widget_state_gtk.h"
#include "shell/downloads.h"
#include "shell/site_settings.h"

namespace shell {

namespace {

constexpr const char* kInstalledKey = "shell-downloads";
constexpr const char* kStateKey = "shell-download";
constexpr const char* kNoticeKey = "shell-download-notice";
constexpr const char* kGateKey = "shell-download-gate";
constexpr const char* kRowRunningKey = "shell-download-running";
constexpr const char* kRowProgressTextKey = "shell-download-progress-text";
constexpr const char* kRowProgressBarKey = "shell-download-progress-bar";
// How long the notice stays once no download in it is running.
constexpr unsigned kNoticeSeconds = 20;
// How long closing waits for the engine to end cancelled downloads.
constexpr unsigned kCancelWaitMilliseconds = 5000;
// The engine writes a download into the destination's name with this suffix
// and renames it when done. Were that file there already, the engine would
// move it aside, over any file of that name with a "~" added.
constexpr const char* kPartialSuffix = ".wkdownload";

struct DownloadState {
    std::unique_ptr<downloads::Folder> folder;
    std::optional<downloads::ClaimedFile> file;
    std::string name;     // what the user is told
    std::string failure;  // why it failed; empty while all is well
    bool cancelled_by_user = false;
    bool quiet = false;   // refused or given up before it began: nothing to tell
    bool running = false;  // being written into its file
    // The user pressed a button or key on its page just before it started.
    bool began_with_input = false;
    GWeakRef overlay;     // of the window the download started in
    GWeakRef row;         // its line in a download notice

    DownloadState()
    {
        g_weak_ref_init(&overlay, nullptr);
        g_weak_ref_init(&row, nullptr);
    }
    ~DownloadState()
    {
        g_weak_ref_clear(&overlay);
        g_weak_ref_clear(&row);
    }
    DownloadState(const DownloadState&) = delete;
    DownloadState& operator=(const DownloadState&) = delete;
};

DownloadState& download_state(WebKitDownload* download)
{
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

// The downloads that have started and not yet finished, held until they finish.
std::vector<GObjectPtr<WebKitDownload>>& active_downloads()
{
    static std::vector<GObjectPtr<WebKitDownload>> downloads;
    return downloads;
}

std::shared_ptr<WebKitDownload> hold(WebKitDownload* download)
{
    return std::shared_ptr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)), g_object_unref);
}

// Read once per run; every window shares it.
KeptRecord& decision_record(AppHandle& app)
{
    return kept_record(app, kDownloadRecordName, "download choices", usable_notification_entry);
}

// ---- The window's part: the user's clicks, the one free download, the prompt.

struct Gate {
    ShellWindow& window;
    downloads::UserActivation activation;
    bool free_one_used = false;
    // Downloads waiting for the user's answer, and the prompt asking it.
    std::vector<std::shared_ptr<WebKitDownload>> waiting;
    GtkWidget* prompt = nullptr;
    std::string prompt_origin;

    explicit Gate(ShellWindow& w) : window(w) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate()
    {
        g_object_set_data(G_OBJECT(window.window), kGateKey, nullptr);
        if (prompt != nullptr) g_signal_handlers_disconnect_by_data(prompt, this);
        // Nobody is left to answer for them.
        for (auto& download : std::exchange(waiting, {})) {
            download_state(download.get()).quiet = true;
            webkit_download_cancel(download.get());
        }
    }
};

// The gate of the window a download's page is in; a pop-up's is its opener's.
Gate* gate_of(WebKitWebView* view)
{
    if (view == nullptr) return nullptr;
    if (Gate* gate = state_of<Gate>(GTK_WIDGET(view), kGateKey)) return gate;
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(window)) return nullptr;
    if (GtkWindow* opener = gtk_window_get_transient_for(GTK_WINDOW(window)))
        return state_of<Gate>(GTK_WIDGET(opener), kGateKey);
    return nullptr;
}

std::string download_folder()
{
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return downloads::folder_for(desktop != nullptr ? desktop : "", g_get_home_dir());
}

void fail(WebKitDownload* download, DownloadState& state, std::string reason)
{
    state.failure = std::move(reason);
    webkit_download_cancel(download);
}

// ---- The notice: one per window, a line per download.

struct ShowItem {
    std::string file;
    std::string folder;
};

void on_show_items_answered(GObject* bus, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ShowItem> item(static_cast<ShowItem*>(data));
    GError* raw_error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error)) {
        g_variant_unref(reply);
        return;
    }
    GErrorPtr error(raw_error);
    // No file manager that can point at a file: the folder, then.
    launch_default_for_path(item->folder);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ShowItem> item(static_cast<ShowItem*>(data));
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw_error));
    GCharPtr uri(g_filename_to_uri(item->file.c_str(), nullptr, nullptr));
    if (!bus || !uri) {
        GErrorPtr error(raw_error);
        launch_default_for_path(item->folder);
        return;
    }
    const char* uris[] = {uri.get(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_answered, item.release());
}

// Asks the desktop's file manager to show the folder with the file selected.
void show_in_folder(std::string file, std::string folder)
{
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new ShowItem{std::move(file), std::move(folder)});
}

// The window the download started in, or, when that one has closed (a
// pop-up that only started a download), any window of the shell's.
GtkOverlay* notice_overlay(DownloadState& state)
{
    GObjectPtr<GtkOverlay> overlay(static_cast<GtkOverlay*>(g_weak_ref_get(&state.overlay)));
    if (overlay && gtk_widget_get_visible(gtk_widget_get_toplevel(GTK_WIDGET(overlay.get()))))
        return overlay.get();
    GtkOverlay* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (GTK_IS_OVERLAY(child) && gtk_widget_get_visible(GTK_WIDGET(item->data))) found = GTK_OVERLAY(child);
    }
    g_list_free(windows);
    return found;
}

// A window's download notice: it stays while a download in it runs, and
// closes a while after the last one ended.
struct Notice {
    GtkWidget* bar;
    TimerSource close_timer;
};

gboolean close_notice(gpointer data)
{
    auto& notice = *static_cast<Notice*>(data);
    notice.close_timer.fired();
    overlay_bar_close(notice.bar);
    return G_SOURCE_REMOVE;
}

Notice& notice_of(GtkOverlay* overlay)
{
    if (GtkWidget* bar = overlay_slot_bar(overlay, kNoticeKey)) return *state_of<Notice>(bar, kNoticeKey);
    GtkWidget* bar = overlay_bar_new(overlay, OverlayEdge::FloatingBottom, kNoticeKey);
    gtk_orientable_set_orientation(GTK_ORIENTABLE(bar), GTK_ORIENTATION_VERTICAL);
    Notice& notice = attach_state(bar, kNoticeKey, std::make_unique<Notice>());
    notice.bar = bar;
    return notice;
}

// Starts the notice's closing once none of its downloads runs.
void settle(Notice& notice)
{
    GList* rows = gtk_container_get_children(GTK_CONTAINER(notice.bar));
    bool any_running = false;
    for (GList* row = rows; row != nullptr; row = row->next)
        if (g_object_get_data(G_OBJECT(row->data), kRowRunningKey) != nullptr) any_running = true;
    g_list_free(rows);
    if (any_running)
        notice.close_timer.cancel();
    else if (!notice.close_timer.pending())
        notice.close_timer.start("shell: close download notice", kNoticeSeconds * 1000, close_notice, &notice);
}

void destroy_child(GtkWidget* child, gpointer)
{
    gtk_widget_destroy(child);
}

// The download's line, emptied, in its window's notice (made when missing).
GtkWidget* fresh_row(WebKitDownload* download)
{
    DownloadState& state = download_state(download);
    GtkWidget* row = static_cast<GtkWidget*>(g_weak_ref_get(&state.row));
    if (row != nullptr) {
        g_object_unref(row);  // the notice holds it
        gtk_container_foreach(GTK_CONTAINER(row), destroy_child, nullptr);
        return row;
    }
    GtkOverlay* overlay = notice_overlay(state);
    if (overlay == nullptr) return nullptr;
    Notice& notice = notice_of(overlay);
    row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    overlay_bar_add(notice.bar, row);
    g_weak_ref_set(&state.row, row);
    return row;
}

Notice* notice_holding(GtkWidget* row)
{
    GtkWidget* bar = gtk_widget_get_parent(row);
    return bar != nullptr ? state_of<Notice>(bar, kNoticeKey) : nullptr;
}

void update_progress(WebKitDownload* download, GtkWidget* row)
{
    auto* text = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), kRowProgressTextKey));
    auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), kRowProgressBarKey));
    if (text == nullptr || bar == nullptr) return;
    std::optional<std::uint64_t> total;
    if (WebKitURIResponse* response = webkit_download_get_response(download))
        if (const guint64 length = webkit_uri_response_get_content_length(response); length > 0) total = length;
    const std::uint64_t received = webkit_download_get_received_data_length(download);
    gtk_label_set_text(GTK_LABEL(text), downloads::progress_text(received, total).c_str());
    if (total)
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::min(1.0, static_cast<double>(received) / *total));
    else
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
}

// The line of a download being written: its name, how far it has come, and Cancel.
void show_running(WebKitDownload* download)
{
    GtkWidget* row = fresh_row(download);
    if (row == nullptr) return;
    DownloadState& state = download_state(download);
    g_object_set_data(G_OBJECT(row), kRowRunningKey, GINT_TO_POINTER(1));
    overlay_bar_add_text(row, "Downloading " + state.name);
    GtkWidget* progress = gtk_progress_bar_new();
    gtk_widget_set_size_request(progress, 160, -1);
    overlay_bar_add(row, progress);
    GtkWidget* text = overlay_bar_add_detail(row, "");
    g_object_set_data(G_OBJECT(row), kRowProgressTextKey, text);
    g_object_set_data(G_OBJECT(row), kRowProgressBarKey, progress);
    overlay_bar_add_button(row, "Cancel", [held = hold(download)] {
        download_state(held.get()).cancelled_by_user = true;
        webkit_download_cancel(held.get());
    });
    update_progress(download, row);
    if (Notice* notice = notice_holding(row)) settle(*notice);
}

void show_ended(WebKitDownload* download)
{
    DownloadState& state = download_state(download);
    GtkWidget* row = fresh_row(download);
    if (row == nullptr) return;
    g_object_set_data(G_OBJECT(row), kRowRunningKey, nullptr);
    g_object_set_data(G_OBJECT(row), kRowProgressTextKey, nullptr);
    g_object_set_data(G_OBJECT(row), kRowProgressBarKey, nullptr);
    if (state.cancelled_by_user) {
        overlay_bar_add_text(row, "Download cancelled: " + state.name);
    } else if (!state.failure.empty()) {
        overlay_bar_add_text(row, state.name.empty() ? "Download failed" : "Download failed: " + state.name);
        overlay_bar_add_detail(row, state.failure);
    } else {
        overlay_bar_add_text(row, "Downloaded " + state.name);
        overlay_bar_add_detail(row, state.folder->path());
        const std::string file = state.file->path();
        const std::string folder = state.folder->path();
        overlay_bar_add_button(row, "Open", [file] { launch_default_for_path(file); });
        overlay_bar_add_button(row, "Show in folder", [file, folder] { show_in_folder(file, folder); });
    }
    if (Notice* notice = notice_holding(row)) settle(*notice);
}

// ---- The download's way.

// Gives the download its own new file in the download folder.
void place(WebKitDownload* download, const std::string& suggested)
{
    DownloadState& state = download_state(download);
    state.name = downloads::safe_name(suggested);

    Result<downloads::Folder> folder = downloads::Folder::open(download_folder());
    if (!folder) {
        fail(download, state, folder.error().description());
        return;
    }
    state.folder = std::make_unique<downloads::Folder>(std::move(folder).value());
    Result<downloads::ClaimedFile> file = state.folder->claim(state.name, kPartialSuffix);
    if (!file) {
        fail(download, state, file.error().description());
        return;
    }
    state.file = std::move(file).value();
    state.name = state.file->name();
    // The file is our own, new and empty. Left to itself, the engine refuses
    // a destination that exists and then deletes it: the overwrite it is
    // allowed here is of that one file only.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, state.file->path().c_str());
    state.running = true;
    show_running(download);
}

void refuse(WebKitDownload* download)
{
    download_state(download).quiet = true;
    webkit_download_cancel(download);
}

constexpr const char* kSuggestedKey = "shell-download-suggested";
constexpr const char* kLinkNameKey = "shell-download-link-name";
// Set on a download link's download: whether the user's click led to it,
// judged when it started rather than when its server answered.
constexpr const char* kLinkActivatedKey = "shell-download-link-activated";

// The name to save under: the server's, the page's link's or the engine's.
std::string name_of(WebKitDownload* download, const gchar* suggested)
{
    const char* link_name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kLinkNameKey));
    const char* disposition = nullptr;
    // Only a server's response has headers (the engine's stand-in for a
    // data: address has none worth reading).
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    if (uri != nullptr && (g_str_has_prefix(uri, "https:") || g_str_has_prefix(uri, "http:")))
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
            disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    return downloads::chosen_name(link_name != nullptr ? link_name : "", suggested != nullptr ? suggested : "",
                                  disposition != nullptr ? disposition : "");
}

const char* suggested_of(WebKitDownload* download)
{
    const char* suggested = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kSuggestedKey));
    return suggested != nullptr ? suggested : "";
}

void answer_waiting(Gate& gate, NotificationDecision decision)
{
    AppHandle& app = gate.window.app;
    record_set(decision_record(app), gate.prompt_origin, notification_answer(decision));
    for (auto& download : std::exchange(gate.waiting, {})) {
        if (decision == NotificationDecision::Allow)
            place(download.get(), suggested_of(download.get()));
        else
            refuse(download.get());
    }
    if (gate.prompt != nullptr) overlay_bar_close(gate.prompt);
}

void on_prompt_destroyed(GtkWidget* bar, gpointer data)
{
    auto& gate = *static_cast<Gate*>(data);
    if (gate.prompt == bar) gate.prompt = nullptr;
}

void ask(Gate& gate, const PageOrigin& origin)
{
    if (gate.prompt != nullptr && gate.prompt_origin == origin.text) return;
    if (gate.prompt != nullptr) overlay_bar_close(gate.prompt);
    gate.prompt_origin = origin.text;
    gate.prompt = overlay_bar_new(gate.window.overlay, OverlayEdge::Top);
    g_signal_connect(gate.prompt, "destroy", G_CALLBACK(on_prompt_destroyed), &gate);
    overlay_bar_add_text(gate.prompt, origin.host + " wants to download several files");
    Gate* raw = &gate;
    overlay_bar_add_button(gate.prompt, "Allow", [raw] { answer_waiting(*raw, NotificationDecision::Allow); });
    overlay_bar_add_button(gate.prompt, "Block", [raw] { answer_waiting(*raw, NotificationDecision::Block); });
}

downloads::Answer remembered(AppHandle& app, const std::optional<PageOrigin>& origin)
{
    if (!origin) return downloads::Answer::None;
    const nlohmann::json& decisions = decision_record(app).entries();
    const auto found = decisions.find(origin->text);
    if (found == decisions.end()) return downloads::Answer::None;
    return notification_decision(*found) == NotificationDecision::Allow ? downloads::Answer::Allow
                                                                          : downloads::Answer::Block;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* engine_suggestion, gpointer)
{
    const std::string name = name_of(download, engine_suggestion);
    const gchar* suggested = name.c_str();
    DownloadState& state = download_state(download);
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view != nullptr) {
        GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
        if (GTK_IS_OVERLAY(parent)) g_weak_ref_set(&state.overlay, parent);
    }
    Gate* gate = gate_of(view);
    if (gate == nullptr) {
        // Its page has gone (the window closed as the download started):
        // only what the user's click or key began still counts; a page's
        // own download has nobody left to answer for it.
        if (state.began_with_input || g_object_get_data(G_OBJECT(download), kLinkActivatedKey) != nullptr)
            place(download, suggested != nullptr ? suggested : "");
        else
            refuse(download);
        return TRUE;
    }
    const std::optional<PageOrigin> origin = page_origin(view);
    const bool activated = g_object_get_data(G_OBJECT(download), kLinkNameKey) != nullptr
                               ? g_object_get_data(G_OBJECT(download), kLinkActivatedKey) != nullptr
                               : gate->activation.take(g_get_monotonic_time());
    const downloads::Verdict verdict =
        downloads::verdict(activated, gate->free_one_used, remembered(gate->window.app, origin));
    if (!activated) gate->free_one_used = true;
    switch (verdict) {
    case downloads::Verdict::Allow: place(download, suggested != nullptr ? suggested : ""); break;
    case downloads::Verdict::Block: refuse(download); break;
    case downloads::Verdict::Ask:
        if (!origin) {
            refuse(download);
            break;
        }
        // The engine waits for the destination until the user answers.
        g_object_set_data_full(G_OBJECT(download), kSuggestedKey, g_strdup(suggested != nullptr ? suggested : ""),
                               g_free);
        gate->waiting.push_back(hold(download));
        ask(*gate, *origin);
        break;
    }
    return TRUE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer)
{
    DownloadState& state = download_state(download);
    if (!state.running) return;
    GtkWidget* row = static_cast<GtkWidget*>(g_weak_ref_get(&state.row));
    if (row == nullptr) {
        // Its window has closed: on to another one.
        show_running(download);
        return;
    }
    update_progress(download, row);
    g_object_unref(row);
}

void on_failed(WebKitDownload* download, GError* error, gpointer)
{
    DownloadState& state = download_state(download);
    if (state.failure.empty()) state.failure = error != nullptr ? error->message : "the download failed";
}

void on_finished(WebKitDownload* download, gpointer)
{
    DownloadState& state = download_state(download);
    state.running = false;
    if (state.failure.empty() && (!state.file || !state.folder)) state.failure = "the download had no destination";
    if (!state.failure.empty() && state.file && state.folder) {
        state.folder->release(*state.file);
        state.folder->remove_partial(*state.file, kPartialSuffix);
    }
    if (!state.quiet) show_ended(download);

    auto& active = active_downloads();
    std::erase_if(active, [download](const auto& held) { return held.get() == download; });
}

void delete_state(gpointer state)
{
    delete static_cast<DownloadState*>(state);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    auto* state = new DownloadState;
    // Judged again when its destination is decided; kept in case its page
    // has gone by then.
    const Gate* gate = gate_of(webkit_download_get_web_view(download));
    state->began_with_input = gate != nullptr && gate->activation.recent(g_get_monotonic_time());
    g_object_set_data_full(G_OBJECT(download), kStateKey, state, delete_state);
    active_downloads().emplace_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

// A press of a button or key on the page: the user's own action, good for one download.
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer gate)
{
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
        static_cast<Gate*>(gate)->activation.note(g_get_monotonic_time());
    return GDK_EVENT_PROPAGATE;
}

// A new page in the window gets its own free download; a prompt belongs to
// the page that asked.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& gate = *static_cast<Gate*>(data);
    gate.free_one_used = false;
    for (auto& download : std::exchange(gate.waiting, {})) refuse(download.get());
    if (gate.prompt != nullptr) overlay_bar_close(gate.prompt);
}

struct CancelWait {
    std::function<void()> done;
    TimerSource poll;
    gint64 deadline = 0;
};

gboolean check_cancelled(gpointer data)
{
    auto* wait = static_cast<CancelWait*>(data);
    if (running_downloads() > 0 && g_get_monotonic_time() < wait->deadline) return G_SOURCE_CONTINUE;
    wait->poll.fired();
    std::unique_ptr<CancelWait> owned(wait);
    owned->done();
    return G_SOURCE_REMOVE;
}

}  // namespace

void start_link_download(WebKitWebView* view, const std::string& uri, const std::string& link_name)
{
    Gate* gate = gate_of(view);
    const bool activated = gate != nullptr && gate->activation.take(g_get_monotonic_time());
    GObjectPtr<WebKitDownload> download(webkit_web_view_download_uri(view, uri.c_str()));
    if (!download) return;
    g_object_set_data_full(G_OBJECT(download.get()), kLinkNameKey, g_strdup(link_name.c_str()), g_free);
    if (activated) g_object_set_data(G_OBJECT(download.get()), kLinkActivatedKey, GINT_TO_POINTER(1));
}

std::size_t running_downloads()
{
    const auto& active = active_downloads();
    return static_cast<std::size_t>(
        std::count_if(active.begin(), active.end(), [](const auto& held) { return download_state(held.get()).running; }));
}

void cancel_downloads(std::function<void()> done)
{
    // A copy: cancelling may end a download, and drop it from the list, at once.
    std::vector<WebKitDownload*> active;
    for (const auto& held : active_downloads()) active.push_back(held.get());
    for (WebKitDownload* download : active) {
        download_state(download).quiet = true;
        webkit_download_cancel(download);
    }
    auto* wait = new CancelWait{std::move(done), {}, g_get_monotonic_time() + kCancelWaitMilliseconds * 1000};
    wait->poll.start("shell: wait for cancelled downloads", 50, check_cancelled, wait);
}

void abandon_downloads()
{
    std::vector<std::shared_ptr<WebKitDownload>> active;
    for (const auto& held : active_downloads()) active.push_back(hold(held.get()));
    for (auto& download : active) {
        DownloadState& state = download_state(download.get());
        state.quiet = true;
        const bool was_running = state.running;
        webkit_download_cancel(download.get());
        // The engine is not waited for: what it was writing goes now. A
        // finished file is no longer running, and is never touched.
        if (was_running && state.file && state.folder) {
            state.folder->remove_partial(*state.file, kPartialSuffix);
            state.folder->release_unfinished(*state.file);
        }
    }
}

void install_downloads(ShellWindow& window)
{
    // The view's handlers go with it; the window points at it for pop-ups.
    Gate* gate = &attach_state(GTK_WIDGET(window.view), kGateKey, std::make_unique<Gate>(window));
    g_object_set_data(G_OBJECT(window.window), kGateKey, gate);
    // Read now, so that a record that can't be used is told in this window.
    decision_record(window.app);
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_user_input), gate);
    g_signal_connect(window.view, "key-press-event", G_CALLBACK(on_user_input), gate);
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), gate);

    WebKitWebContext* context = webkit_web_view_get_context(window.view);
    if (g_object_get_data(G_OBJECT(context), kInstalledKey) != nullptr) return;
    g_object_set_data(G_OBJECT(context), kInstalledKey, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
