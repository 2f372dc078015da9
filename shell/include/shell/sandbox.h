#pragma once

// The web process sandbox: the engine runs each web process under a launcher
// that gives it its own mount namespace and a system call filter. Whether it
// can start here is decided once, at start, from facts the backend gathers.

#include <string>
#include <string_view>

namespace shell {

// The programs the engine starts the sandbox with. It runs them from these
// fixed paths, never through PATH.
inline constexpr std::string_view kSandboxLauncher = "/usr/bin/bwrap";
inline constexpr std::string_view kSandboxBusProxy = "/usr/bin/xdg-dbus-proxy";

// What one run of the launcher showed, with the options the engine gives it,
// running the bus proxy inside. The defaults are a run that went well.
struct SandboxTrial {
    bool launched = true;         // the launcher could be started at all
    bool child_started = true;    // it reported the sandboxed child started
    int exit_status = 0;          // its exit status (the proxy's, once it ran); -1: ended by a signal
    bool timed_out = false;       // it had not ended in time and was stopped
    std::string message;          // what it wrote to standard error
};

struct SandboxFacts {
    bool launcher_runnable = false;   // kSandboxLauncher is an executable file
    bool bus_proxy_runnable = false;  // kSandboxBusProxy is an executable file
    // A child of this process could make a mount namespace of its own: inside
    // a new user namespace, or directly when it is privileged.
    bool namespaces_allowed = false;
    SandboxTrial trial;
};

struct SandboxDecision {
    bool enabled = false;
    std::string reason;  // why not, when not enabled: the end of the notice
};

// On when every fact holds and the trial run went well. Otherwise off, with
// the first missing piece, or what the failing program said, as the reason:
// the engine would abort the program on spawning a web process without it, so
// there is no window at all unless the sandbox stays off.
SandboxDecision decide_sandbox(const SandboxFacts& facts);

// The cache folder of the desktop session, by the rule GLib and the engine's
// libraries follow: XDG_CACHE_HOME when set and not empty, else ~/.cache.
std::string desktop_cache_home(const char* xdg_cache_home, std::string_view home);

// The cache folder the engine's processes are given as theirs (XDG_CACHE_HOME),
// inside the program's own cache folder: the engine's sandbox binds that
// folder, and the caches of its libraries (shader cache, media registry,
// fonts) land there, never beside other programs' caches.
std::string engine_cache_home(std::string_view program_cache);

// The display socket to add to the sandbox, given WAYLAND_DISPLAY (null when
// unset). The engine binds a socket named relative to XDG_RUNTIME_DIR; a full
// path, which the Wayland library accepts too, it leaves out, and the web
// process could not draw. Empty: nothing to add.
std::string sandbox_display_socket(const char* wayland_display);

// What the user is told when pages run without the sandbox.
std::string sandbox_off_notice(std::string_view product_name, std::string_view reason);

}  // namespace shell
