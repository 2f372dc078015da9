/*
 * Decides whether web pages can run in the sandbox and words the reason when they cannot. The
 * caller gathers the facts, including the result of a trial run; decide_sandbox() goes through
 * them from the simplest cause to the trial, and the first that fails gives the reason. That
 * reason is a fragment without a full stop, made to fit into sandbox_off_notice(). Small helpers
 * work out the cache directories and the display socket.
 */
#include "shell/sandbox.h"

#include <cstddef>
#include <string>

namespace shell {

namespace {

constexpr std::size_t kLongestMessage = 200;

// The first line of what a program wrote, without surrounding blanks or a
// closing full stop (the notice adds its own), cut to a readable length.
std::string first_line(std::string_view text)
{
    // Line breaks count as blanks, so empty lines at the start are skipped: "\n bwrap:
    // failed.\nmore" becomes "bwrap: failed".
    const auto not_blank = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
    std::size_t start = 0;
    while (start < text.size() && !not_blank(text[start])) ++start;
    text.remove_prefix(start);
    // Without a line break find() gives npos, and the whole text stays.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (!not_blank(text.back()) || text.back() == '.')) text.remove_suffix(1);
    if (text.size() > kLongestMessage) return std::string(text.substr(0, kLongestMessage)) + "\u2026";
    return std::string(text);
}

// Why the trial run failed, naming the program that did.
std::string trial_problem(const SandboxTrial& trial)
{
    const std::string message = first_line(trial.message);
    // The launcher's own errors start with its name; anything else after the
    // child started is the proxy's.
    const bool launcher = !trial.launched || !trial.child_started || trial.timed_out ||
                          message.starts_with("bwrap:");
    std::string reason = launcher ? "the bubblewrap program (" + std::string(kSandboxLauncher) + ")"
                                  : "the xdg-dbus-proxy program (" + std::string(kSandboxBusProxy) + ")";
    // Comes before the message, since whatever a program wrote before it ran out of time need not
    // explain the delay.
    if (trial.timed_out) return reason + " did not finish its test run";
    reason += " does not work here: ";
    // The program's own words come first; the sentences below are for one that failed silently.
    if (!message.empty()) return reason + message;
    if (!trial.launched) return reason + "it could not be started";
    // An exit status of 0 would read like success, so the missing child is named instead.
    if (!trial.child_started && trial.exit_status == 0) return reason + "it did not start the program it was given";
    // A negative status stands for an end by signal here.
    if (trial.exit_status < 0) return reason + "it was ended by a signal";
    return reason + "it ended with exit status " + std::to_string(trial.exit_status);
}

}  // namespace

SandboxDecision decide_sandbox(const SandboxFacts& facts)
{
    if (!facts.launcher_runnable)
        return {false, "the bubblewrap program (" + std::string(kSandboxLauncher) + ") is not installed"};
    if (!facts.bus_proxy_runnable)
        return {false, "the xdg-dbus-proxy program (" + std::string(kSandboxBusProxy) + ") is not installed"};
    if (!facts.namespaces_allowed)
        return {false, "this system does not allow the user namespaces it needs"};
    const SandboxTrial& trial = facts.trial;
    // A status of 0 is not enough: the child must also have started, and in time.
    if (!trial.launched || !trial.child_started || trial.timed_out || trial.exit_status != 0)
        return {false, trial_problem(trial)};
    return {true, {}};
}

std::string desktop_cache_home(const char* xdg_cache_home, std::string_view home)
{
    // A variable that is set but empty counts as unset.
    if (xdg_cache_home != nullptr && xdg_cache_home[0] != '\0') return xdg_cache_home;
    return std::string(home) + "/.cache";
}

std::string engine_cache_home(std::string_view program_cache)
{
    return std::string(program_cache) + "/libraries";
}

std::string sandbox_display_socket(const char* wayland_display)
{
    // Just an absolute path is returned; a plain name such as "wayland-0" gives an empty string.
    if (wayland_display == nullptr || wayland_display[0] != '/') return {};
    return wayland_display;
}

std::string sandbox_off_notice(std::string_view product_name, std::string_view reason)
{
    return std::string(product_name) + " is running without its security sandbox: " + std::string(reason) +
           ". Pages it shows run with your full access to this computer.";
}

}  // namespace shell
