#include "shell/sandbox.h"

namespace shell {

SandboxDecision decide_sandbox(const SandboxFacts& facts)
{
    if (!facts.launcher_runnable)
        return {false, "the bubblewrap program (" + std::string(kSandboxLauncher) + ") is not installed"};
    if (!facts.bus_proxy_runnable)
        return {false, "the xdg-dbus-proxy program (" + std::string(kSandboxBusProxy) + ") is not installed"};
    if (!facts.namespaces_allowed)
        return {false, "this system does not allow the user namespaces it needs"};
    return {true, {}};
}

std::string sandbox_display_socket(const char* wayland_display)
{
    if (wayland_display == nullptr || wayland_display[0] != '/') return {};
    return wayland_display;
}

std::string sandbox_off_notice(std::string_view product_name, std::string_view reason)
{
    return std::string(product_name) + " is running without its security sandbox: " + std::string(reason) +
           ". Pages it shows run with your full access to this computer.";
}

}  // namespace shell
