#include "downloads_gtk.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "launch_gtk.h"
#include "overlay_gtk.h"
#include "shell/downloads.h"

namespace shell {

namespace {

constexpr const char* kInstalledKey = "shell-downloads";
constexpr const char* kStateKey = "shell-download";
constexpr const char* kNoticeKey = "shell-download-notice";
constexpr unsigned kNoticeSeconds = 20;
// The engine writes a download into the destination's name with this suffix
// and renames it when done. Were that file there already, the engine would
// move it aside, over any file of that name with a "~" added.
constexpr const char* kPartialSuffix = ".wkdownload";

struct DownloadState {
    std::unique_ptr<downloads::Folder> folder;
    std::optional<downloads::ClaimedFile> file;
    std::string name;     // what the user is told
    std::string failure;  // why it failed; empty while all is well
    GWeakRef overlay;     // of the window the download started in

    DownloadState() { g_weak_ref_init(&overlay, nullptr); }
    ~DownloadState() { g_weak_ref_clear(&overlay); }
    DownloadState(const DownloadState&) = delete;
    DownloadState& operator=(const DownloadState&) = delete;
};

DownloadState& state_of(WebKitDownload* download)
{
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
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

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer)
{
    DownloadState& state = state_of(download);
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
        GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
        if (GTK_IS_OVERLAY(parent)) g_weak_ref_set(&state.overlay, parent);
    }
    state.name = downloads::safe_name(suggested != nullptr ? suggested : "");

    Result<downloads::Folder> folder = downloads::Folder::open(download_folder());
    if (!folder) {
        fail(download, state, folder.error().description());
        return TRUE;
    }
    state.folder = std::make_unique<downloads::Folder>(std::move(folder).value());
    Result<downloads::ClaimedFile> file = state.folder->claim(state.name, kPartialSuffix);
    if (!file) {
        fail(download, state, file.error().description());
        return TRUE;
    }
    state.file = std::move(file).value();
    state.name = state.file->name();
    // The file is our own, new and empty. Left to itself, the engine refuses
    // a destination that exists and then deletes it: the overwrite it is
    // allowed here is of that one file only.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, state.file->path().c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer)
{
    DownloadState& state = state_of(download);
    if (state.failure.empty()) state.failure = error != nullptr ? error->message : "the download failed";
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

// One download notice per window: the newest replaces the one before.
GtkWidget* new_notice(GtkOverlay* overlay)
{
    GtkWidget* bar = overlay_bar_new(overlay, OverlayEdge::Bottom, kNoticeKey);
    overlay_bar_close_after(bar, kNoticeSeconds);
    return bar;
}

void on_finished(WebKitDownload* download, gpointer)
{
    DownloadState& state = state_of(download);
    if (state.failure.empty() && (!state.file || !state.folder)) state.failure = "the download had no destination";
    if (!state.failure.empty() && state.file && state.folder) state.folder->release(*state.file);

    GtkOverlay* overlay = notice_overlay(state);
    if (overlay == nullptr) return;
    GtkWidget* bar = new_notice(overlay);
    if (!state.failure.empty()) {
        overlay_bar_add_text(bar, state.name.empty() ? "Download failed" : "Download failed: " + state.name);
        overlay_bar_add_detail(bar, state.failure);
        return;
    }
    overlay_bar_add_text(bar, "Downloaded " + state.name);
    overlay_bar_add_detail(bar, state.folder->path());
    const std::string file = state.file->path();
    const std::string folder = state.folder->path();
    overlay_bar_add_button(bar, "Open", [file] { launch_default_for_path(file); });
    overlay_bar_add_button(bar, "Show in folder", [folder] { launch_default_for_path(folder); });
}

void delete_state(gpointer state)
{
    delete static_cast<DownloadState*>(state);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    g_object_set_data_full(G_OBJECT(download), kStateKey, new DownloadState, delete_state);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void install_downloads(ShellWindow& window)
{
    WebKitWebContext* context = webkit_web_view_get_context(window.view);
    if (g_object_get_data(G_OBJECT(context), kInstalledKey) != nullptr) return;
    g_object_set_data(G_OBJECT(context), kInstalledKey, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell
