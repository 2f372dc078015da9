// The website-data folders: checked at start so that a sign-in is either kept
// or the user hears that it can't be, and watched for a disk running low.

#include "website_data_gtk.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "engine_tuning_gtk.h"
#include "overlay_gtk.h"
#include "shell/website_data.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

std::string join(const std::string& folder, std::string_view name)
{
    GCharPtr path(g_build_filename(folder.c_str(), std::string(name).c_str(), nullptr));
    return path.get();
}

// 0 when a file can be created and written in `folder`, else the errno.
int write_problem(const std::string& folder)
{
    std::string probe = join(folder, ".write-check-XXXXXX");
    const int fd = g_mkstemp_full(probe.data(), O_WRONLY, 0600);
    if (fd < 0) return errno;
    const char byte = 0;
    const int problem = write(fd, &byte, 1) == 1 ? 0 : errno;
    close(fd);
    g_unlink(probe.c_str());  // our own probe, nothing of the user's
    return problem;
}

struct DiskWatch {
    explicit DiskWatch(ShellWindow& window) : window(window) {}
    ShellWindow& window;
    // Monotonic microseconds of the last check.
    gint64 checked_at = 0;
};

constexpr const char* kDiskWatchKey = "shell-disk-watch";
// The disk is looked at when the window gains focus, and on a key or click
// at most this often: the website data grows while the page is in use, and a
// window left alone wakes nothing up.
constexpr gint64 kDiskCheckInterval = gint64{3} * 60 * G_USEC_PER_SEC;

// One for the program: the user hears once, in the window in use.
LowDiskWatch& low_disk_watch()
{
    static LowDiskWatch watch;
    return watch;
}

void check_disk(DiskWatch& watch)
{
    ShellWindow& window = watch.window;
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), window.app.description().identifier.c_str(), nullptr));
    struct statvfs disk {};
    if (statvfs(data_dir.get(), &disk) != 0) return;
    const std::uint64_t available = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    if (!low_disk_watch().should_tell(available)) return;
    g_printerr("%s: only %llu KB left on its disk\n", data_dir.get(),
               static_cast<unsigned long long>(available / 1024));
    window.app.add_notice(low_disk_notice());
    show_notices(window);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& watch = *static_cast<DiskWatch*>(data);
    watch.checked_at = g_get_monotonic_time();
    check_disk(watch);
    return GDK_EVENT_PROPAGATE;
}

gboolean on_used(GtkWidget* widget, GdkEvent* event, gpointer data)
{
    const auto& watch = *static_cast<DiskWatch*>(data);
    if (g_get_monotonic_time() - watch.checked_at < kDiskCheckInterval) return GDK_EVENT_PROPAGATE;
    return on_focus_in(widget, event, data);
}

}  // namespace

std::vector<std::string> prepare_website_data(const std::string& data_dir, const std::string& cache_dir)
{
    std::vector<std::string> notices;
    // The cache only saves time: the engine works without it.
    g_mkdir_with_parents(cache_dir.c_str(), 0700);

    if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0) {
        notices.push_back(storage_notice(storage_problem(data_dir, errno)));
        return notices;
    }
    if (const int problem = write_problem(data_dir); problem != 0) {
        notices.push_back(storage_notice(storage_problem(data_dir, problem)));
        return notices;
    }
    if (std::optional<std::string> notice = check_cookie_store(data_dir)) notices.push_back(std::move(*notice));
    return notices;
}

WebsiteFolders check_website_folders(const std::string& identifier)
{
    WebsiteFolders folders{join(g_get_user_data_dir(), identifier), join(desktop_cache_dir(), identifier), {}};
    folders.notices = std::async(std::launch::async, prepare_website_data, folders.data, folders.cache);
    return folders;
}

void install_disk_watch(ShellWindow& window)
{
    DiskWatch& watch = attach_state(GTK_WIDGET(window.window), kDiskWatchKey,
                                    std::make_unique<DiskWatch>(window));
    g_signal_connect(window.window, "focus-in-event", G_CALLBACK(on_focus_in), &watch);
    for (const char* input : {"key-press-event", "button-press-event"})
        g_signal_connect(window.window, input, G_CALLBACK(on_used), &watch);
}

void show_notices(ShellWindow& window)
{
    for (const std::string& text : window.app.take_notices()) {
        GtkWidget* bar = overlay_bar_new(window.overlay, OverlayEdge::Bottom);
        overlay_bar_add_text(bar, text);
        overlay_bar_add_button(bar, "Dismiss", [bar] { overlay_bar_close(bar); });
    }
}

}  // namespace shell
