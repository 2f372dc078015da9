#include "engine_tuning_gtk.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/load_recovery.h"
#include "shell/sandbox.h"
#include "shell/spelling.h"
#include "shell/url.h"

namespace shell {

namespace {

constexpr const char* kNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
// Whether the program set it (a value the user's session set stays theirs).
bool tuned_environment = false;

constexpr const char* kCacheHome = "XDG_CACHE_HOME";
// The session's value of kCacheHome, and whether it had one.
std::string session_cache_home;
bool session_had_cache_home = false;
std::string session_cache_dir;

// A machine without a GPU render node has only a software imitation of GL.
bool software_gl_only()
{
    static const bool only = !g_file_test("/dev/dri/renderD128", G_FILE_TEST_EXISTS);
    return only;
}

}  // namespace

void tune_engine_at_start(const std::string& identifier)
{
    // The engine's sandbox gives each web process the cache folder read and
    // write: all of it, with every other program's caches, were it the
    // session's. Given one inside the program's own, the web process sees
    // only that, and the caches its libraries write (shader cache, media
    // registry, fonts), as well as those of the network process and of this
    // process, land there. Set before the engine or GTK starts, so that every
    // process made afterwards inherits it.
    const char* session = g_getenv(kCacheHome);
    session_had_cache_home = session != nullptr;
    if (session != nullptr) session_cache_home = session;
    session_cache_dir = desktop_cache_home(session, g_get_home_dir());
    GCharPtr program_cache(g_build_filename(session_cache_dir.c_str(), identifier.c_str(), nullptr));
    const std::string engine_cache = engine_cache_home(program_cache.get());
    // The launcher binds the folder only if it is there.
    g_mkdir_with_parents(engine_cache.c_str(), 0700);
    g_setenv(kCacheHome, engine_cache.c_str(), TRUE);

    // Without a GPU the views paint without GL (tuned_settings()); the engine
    // would still load and start its software GL in the program's own
    // process when the web context is made, to learn what it can do: about
    // 160 ms of every start, on the way to the first request. This tells the
    // engine so before it looks.
    // (Process-wide, like the settings below; read only by the engine.)
    if (software_gl_only() && g_getenv(kNoCompositing) == nullptr) {
        g_setenv(kNoCompositing, "1", TRUE);
        tuned_environment = true;
    }
}

std::string desktop_cache_dir()
{
    return session_cache_dir.empty() ? g_get_user_cache_dir() : session_cache_dir;
}

void leave_out_engine_tuning(GAppLaunchContext* launch)
{
    if (tuned_environment) g_app_launch_context_unsetenv(launch, kNoCompositing);
    if (session_cache_dir.empty()) return;  // never tuned
    if (session_had_cache_home)
        g_app_launch_context_setenv(launch, kCacheHome, session_cache_home.c_str());
    else
        g_app_launch_context_unsetenv(launch, kCacheHome);
}

GObjectPtr<WebKitSettings> tuned_settings()
{
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    // Windows the pages open follow the shell's rule, not the engine's: one
    // per click or key press, also after an await (navigation.h).
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // Without a GPU render node the engine's GL path runs on a software
    // rasteriser: the same pixels as painting without it, for about 100 MB
    // more across the processes. (A GPU keeps the engine's default.)
    if (software_gl_only())
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

WebKitMemoryPressureSettings* web_process_memory_settings()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t physical =
        pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, web_process_memory_limit_mb(physical));
    // Stopped at the limit; the engine starts releasing memory at a third and
    // at half of it (its defaults). Checked at the engine's own interval
    // (30 s): each check reads the web process's whole memory map, about
    // 20 ms of a core, which every 5 s was most of an idle window's CPU.
    webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
    return settings;
}

void look_up_early(WebKitWebContext* context, const std::string& uri)
{
    // The engine looks the name up only once the web process asks for the
    // page; started now, the answer is there by then. (Nothing to look up
    // for an address literal or the local origin.)
    const Result<Url> url = Url::parse(uri);
    if (!url || url.value().scheme() != "https") return;
    const std::string& host = url.value().host();
    if (host.empty() || g_hostname_is_ip_address(host.c_str())) return;
    webkit_web_context_prefetch_dns(context, host.c_str());
}

namespace {

// The engine's spell checker reads Hunspell dictionaries (also kept under the
// older MySpell folder name).
bool has_dictionary(const std::string& language)
{
    const std::string file = language + ".dic";
    for (const char* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir)
        for (const char* folder : {"hunspell", "myspell"}) {
            GCharPtr path(g_build_filename(*dir, folder, file.c_str(), nullptr));
            if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) return true;
        }
    return false;
}

}  // namespace

void check_spelling(WebKitWebContext* context)
{
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
    const std::vector<std::string> languages = spelling_languages(names, has_dictionary);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    if (languages.empty()) return;
    std::vector<const char*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace shell
