#include "records_gtk.h"

#include <glib.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app_handle.h"
#include "shell/site_settings.h"
#include "website_data_gtk.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

// While another program holds the data folder, a change waiting for it is
// tried again this often (a try, never a wait on the event loop).
constexpr guint kBusyRetryMilliseconds = 1000;

struct Kept {
    Kept(AppHandle& app, Record record, std::string what) : app(app), record(std::move(record)), what(std::move(what)) {}
    AppHandle& app;
    Record record;
    std::string what;
    TimerSource write;
    TimerSource busy_check;
    // Told once until a write goes through again.
    bool told = false;
};

// By file name: each record is its own, whatever it holds.
std::map<std::string, std::unique_ptr<Kept>>& records()
{
    static std::map<std::string, std::unique_ptr<Kept>> kept;
    return kept;
}

WebKitWebView* view_in(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
        found = view_in(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// Tells the user in the window in use (or any window of ours), as the
// full-disk notice does; with no window yet, the first one tells.
void tell(AppHandle& app, std::string text)
{
    app.add_notice(std::move(text));
    GList* windows = gtk_window_list_toplevels();
    ShellWindow* shown = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
        WebKitWebView* view = view_in(GTK_WIDGET(item->data));
        ShellWindow* window = view != nullptr ? shell_window_of(view) : nullptr;
        if (window == nullptr) continue;
        if (shown == nullptr || gtk_window_is_active(window->window)) shown = window;
    }
    g_list_free(windows);
    if (shown != nullptr) show_notices(*shown);
}

gboolean on_write_due(gpointer data);

void write(Kept& kept)
{
    Result<> written = kept.record.flush();
    if (written) {
        kept.told = false;
        return;
    }
    g_printerr("%s is not kept yet: %s\n", kept.record.path().c_str(), written.error().description().c_str());
    // Another program's lock goes by itself: the change is tried again until
    // it is written. Any other failure waits for the next change, or the exit.
    if (kept.record.folder_busy())
        kept.write.start("shell-record-write", kBusyRetryMilliseconds, on_write_due, &kept);
    if (std::exchange(kept.told, true)) return;
    tell(kept.app, kept.record.folder_busy() ? record_folder_busy_notice(kept.what)
                                             : record_not_saved_notice(kept.what, written.error().description()));
}

gboolean on_write_due(gpointer data)
{
    Kept& kept = *static_cast<Kept*>(data);
    kept.write.fired();
    write(kept);
    return G_SOURCE_REMOVE;
}

// A record read while another program held the folder: the user hears of it
// when that lasts past the moment another copy takes to write a record.
gboolean on_busy_check(gpointer data)
{
    Kept& kept = *static_cast<Kept*>(data);
    kept.busy_check.fired();
    Result<std::optional<FolderLock>> lock = FolderLock::try_take(kept.record.path().parent_path());
    if (lock && !lock.value() && !std::exchange(kept.told, true)) tell(kept.app, record_folder_busy_notice(kept.what));
    return G_SOURCE_REMOVE;
}

}  // namespace

KeptRecord& kept_record(AppHandle& app, const char* name, std::string_view what, Record::Usable usable)
{
    std::unique_ptr<Kept>& kept = records()[name];
    if (kept) return kept->record;
    const std::filesystem::path path =
        std::filesystem::path(g_get_user_data_dir()) / app.description().identifier / name;
    kept = std::make_unique<Kept>(app, Record(path, std::move(usable)), std::string(what));
    const Record::Loaded loaded = kept->record.load();
    if (loaded.unusable && loaded.set_aside_as) {
        g_printerr("%s cannot be used (%s); it is kept as %s and the defaults are used.\n", path.c_str(),
                   loaded.problem.c_str(), loaded.set_aside_as->c_str());
        app.add_notice(record_set_aside_notice(what, loaded.set_aside_as->filename().string()));
    } else if (loaded.unusable) {
        g_printerr("%s cannot be used; the defaults are used and changes are not kept (%s).\n", path.c_str(),
                   loaded.problem.c_str());
        app.add_notice(record_unusable_notice(what, loaded.problem));
    }
    if (loaded.folder_busy) {
        g_printerr("%s is read while another program holds its folder\n", path.c_str());
        kept->busy_check.start("shell-record-busy-check", kBusyRetryMilliseconds, on_busy_check, kept.get());
    }
    return kept->record;
}

void record_set(KeptRecord& record, const std::string& key, nlohmann::json value)
{
    record.set(key, std::move(value), Record::Clock::now());
    for (auto& [name, kept] : records()) {
        if (&kept->record != &record || kept->write.pending()) continue;
        kept->write.start("shell-record-write", static_cast<guint>(Record::kWriteDelay.count()), on_write_due,
                          kept.get());
    }
}

void flush_records()
{
    for (auto& [name, kept] : records()) {
        kept->write.cancel();
        kept->busy_check.cancel();
        // The event loop has ended: another program's lock may be waited for
        // a moment here.
        if (Result<> written = kept->record.flush_at_exit(); !written)
            g_printerr("%s is not kept: %s\n", kept->record.path().c_str(), written.error().description().c_str());
    }
}

}  // namespace shell
