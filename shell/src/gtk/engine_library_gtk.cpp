#include "engine_library_gtk.h"

#include <gmodule.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/app.h"

namespace shell {

namespace {

struct Loading {
    std::mutex lock;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    // The loading thread is between two libraries' loads or inside one.
    bool busy = false;
    // The program is ending: the loading thread opens no further library.
    bool ending = false;
    GModule* handle = nullptr;
    std::string error;
};

// Never destroyed: the loading thread may still be at work while the program
// ends.
Loading& loading()
{
    static auto* state = new Loading;
    return *state;
}

// What the engine's library needs, in an order where each comes after what
// it needs and the large ones last (cmake/engine_load_order.cmake).
constexpr const char* kEngineNeeds[] = {
#include "engine_needs.inc"
    nullptr};

// Long enough for a thread woken by the loader's lock to take it.
constexpr gulong kBetweenLibrariesMicroseconds = 50;

// Whether the loading thread is to load the next library; if not, it is done,
// and whoever calls into the engine now loads it.
bool go_on(Loading& state)
{
    std::lock_guard<std::mutex> hold(state.lock);
    if (!state.ending) return true;
    state.busy = false;
    state.started = false;
    state.done.notify_all();
    return false;
}

// `beside` when another thread goes on meanwhile.
void load(Loading& state, bool beside)
{
    // One library at a time, and a moment between two: while one loads, the
    // dynamic loader's lock is the loading thread's, and GTK asks for symbols
    // by name while it starts and makes the window (its templates' types).
    // Loaded whole, the engine kept the main thread waiting the whole load;
    // one at a time, it waits at most for one library. Kept local, and never
    // closed: the engine's library, opened last, puts them in the process's
    // global scope in its own order, as one load would. One that isn't there
    // (another build of a library may need others) is left to the engine's
    // load, which says what is missing.
    for (const char* const* name = kEngineNeeds; *name != nullptr; ++name) {
        if (beside && !go_on(state)) return;
        g_module_open(*name, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
        if (beside) g_usleep(kBetweenLibrariesMicroseconds);
    }
    if (beside && !go_on(state)) return;
    // Through GModule, which holds its own lock while the library loads: the
    // libraries' start-up code takes that lock too (libsoup's does), and GTK
    // takes it on the main thread before it asks the dynamic loader for a
    // symbol. Taken here first as well, the two locks are always taken in
    // the same order, and the main thread only waits. Into the process's
    // global scope and bound lazily, as a library the program was linked
    // with would be: whatever looks for the engine's symbols by name finds
    // them, and binding all of the libraries' calls at once made the load a
    // third slower (134 against 97 ms, traced).
    GModule* handle = g_module_open(SHELL_ENGINE_LIBRARY, G_MODULE_BIND_LAZY);
    const char* error = handle == nullptr ? g_module_error() : nullptr;
    std::lock_guard<std::mutex> hold(state.lock);
    state.handle = handle;
    state.error = error != nullptr ? error : "";
    state.finished = true;
    state.busy = false;
    state.done.notify_all();
}

// Waits for the loading thread to be out of the dynamic loader, and keeps it
// out. Run as the program ends, before the libraries' own ending: the dynamic
// loader then marks each library as not yet started, and a library loaded
// meanwhile would start the ones it needs a second time (GLib's type system
// aborts when it does).
void stop_loading()
{
    Loading& state = loading();
    std::unique_lock<std::mutex> hold(state.lock);
    state.ending = true;
    state.done.wait(hold, [&state] { return !state.busy; });
}

// Whether the caller is the one to load it (under the lock).
bool start(Loading& state)
{
    return !std::exchange(state.started, true);
}

}  // namespace

void start_loading_engine()
{
    Loading& state = loading();
    // Before the thread starts: the program may end at any time. Without it,
    // the thread isn't started, and the first call into the engine loads it.
    if (std::atexit(stop_loading) != 0) return;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.ending || !start(state)) return;
        state.busy = true;
    }
    try {
        std::thread([&state] { load(state, true); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare.
        std::lock_guard<std::mutex> hold(state.lock);
        state.busy = false;
        state.started = false;
    }
}

}  // namespace shell

extern "C" void* shell_engine_symbol(const char* name) noexcept
{
    shell::Loading& state = shell::loading();
    GModule* handle = nullptr;
    std::string error;
    {
        std::unique_lock<std::mutex> hold(state.lock);
        while (!state.finished) {
            if (shell::start(state)) {
                // Nobody is loading it (any more): loaded here and now.
                hold.unlock();
                shell::load(state, false);
                hold.lock();
            } else {
                state.done.wait(hold);
            }
        }
        handle = state.handle;
        error = state.error;
    }
    // Not under the lock: the program's ending takes it.
    if (handle == nullptr) shell::fail_start_up("Failed to load the web engine", shell::Error(error));
    gpointer address = nullptr;
    if (!g_module_symbol(handle, name, &address) || address == nullptr) {
        const gchar* why = g_module_error();
        shell::fail_start_up("Failed to load the web engine",
                             shell::Error(why != nullptr ? why : std::string(name) + " is missing"));
    }
    return address;
}
