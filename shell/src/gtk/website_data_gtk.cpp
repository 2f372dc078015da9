// The website-data folders: checked at start so that a sign-in is either kept
// or the user hears that it can't be.

#include "website_data_gtk.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "overlay_gtk.h"
#include "shell/load_recovery.h"

namespace shell {

namespace {

constexpr std::string_view kCookieStore = "cookies.sqlite";
// The engine's journal files beside the store go with it.
constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};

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

// Sets the cookie store aside when it is not a database. Returns a notice, or
// nothing when the store is fine.
std::optional<std::string> check_cookie_store(const std::string& data_dir)
{
    const std::string store = join(data_dir, kCookieStore);
    if (!g_file_test(store.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
    const int fd = g_open(store.c_str(), O_RDONLY, 0);
    if (fd < 0) return std::nullopt;  // the engine will say what it can't do
    char header[16];
    const ssize_t got = read(fd, header, sizeof header);
    close(fd);
    if (got < 0 || looks_like_sqlite({header, static_cast<std::size_t>(got)})) return std::nullopt;

    const std::string aside = set_aside_name(kCookieStore, std::chrono::system_clock::now(), [&](const std::string& name) {
        return g_file_test(join(data_dir, name).c_str(), G_FILE_TEST_EXISTS);
    });
    if (g_rename(store.c_str(), join(data_dir, aside).c_str()) != 0)
        return storage_notice(storage_problem(data_dir, errno));
    for (std::string_view suffix : kCompanions) {
        const std::string companion = store + std::string(suffix);
        if (g_file_test(companion.c_str(), G_FILE_TEST_EXISTS))
            g_rename(companion.c_str(), join(data_dir, aside + std::string(suffix)).c_str());
    }
    return set_aside_notice(aside);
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

void show_notices(ShellWindow& window)
{
    for (const std::string& text : window.app.take_notices()) {
        GtkWidget* bar = overlay_bar_new(window.overlay, OverlayEdge::Bottom);
        overlay_bar_add_text(bar, text);
        overlay_bar_add_button(bar, "Dismiss", [bar] { overlay_bar_close(bar); });
    }
}

}  // namespace shell
