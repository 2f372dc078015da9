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

struct SandboxFacts {
    bool launcher_runnable = false;   // kSandboxLauncher is an executable file
    bool bus_proxy_runnable = false;  // kSandboxBusProxy is an executable file
    // A child of this process could make a mount namespace of its own: inside
    // a new user namespace, or directly when it is privileged.
    bool namespaces_allowed = false;
};

struct SandboxDecision {
    bool enabled = false;
    std::string reason;  // why not, when not enabled: the end of the notice
};

// On when every fact holds. Otherwise off, with the first missing piece as the
// reason: the engine would abort the program on spawning a web process
// without it, so there is no window at all unless the sandbox stays off.
SandboxDecision decide_sandbox(const SandboxFacts& facts);

// The display socket to add to the sandbox, given WAYLAND_DISPLAY (null when
// unset). The engine binds a socket named relative to XDG_RUNTIME_DIR; a full
// path, which the Wayland library accepts too, it leaves out, and the web
// process could not draw. Empty: nothing to add.
std::string sandbox_display_socket(const char* wayland_display);

// What the user is told when pages run without the sandbox.
std::string sandbox_off_notice(std::string_view product_name, std::string_view reason);

}  // namespace shell
