#pragma once

// What a window does when its page can't be shown: which load failures get the
// failure page, how often it retries by itself, what the page says, when an
// ended web process is reloaded and when it is not. No engine types: the backend
// turns its errors and signals into these values.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

// Why the failure page shows.
enum class FailureKind : std::uint8_t {
    Network,  // no route, no name, refused, timed out, reset: worth retrying
    Offline,  // as Network, while the system says this computer has no network
    Tls,      // the connection is not secure: never proceeds, retries as Network
    Crash,    // the web process ended twice within a minute
    Insecure, // a plain http: address: never requested, never retried
};

// A main-frame load failure as the engine reports it: its error domain
// (a GQuark's name on GTK) and code.
struct LoadError {
    std::string_view domain;
    int code = 0;
};

// Whether the failure page replaces a failed load. A load the user or the
// shell cancelled, a navigation turned into a download and one a plugin took
// over leave the window as it is.
bool shows_failure_page(const LoadError& error);

// Wait before the n-th automatic retry (n = 0 for the first after a failure):
// 1, 2, 4, 8, 15, 30 s, then every 30 s.
std::chrono::seconds retry_delay(unsigned attempt);

// Whether a failure page of `kind` retries by itself (on the schedule and on
// a network change). A page that crashed twice waits for the user.
bool retries_by_itself(FailureKind kind);

// The kind of a failed load, from whether the system says this computer
// has a network: only then does the page ask the user to check it.
FailureKind network_failure_kind(bool network_available);

// The page's texts, plain (not yet escaped).
struct FailureTexts {
    std::string headline;
    std::string explanation;
};
FailureTexts failure_texts(FailureKind kind, std::string_view failed_uri);

// Text for inclusion in an HTML document: & < > " ' become entities.
std::string html_escape(std::string_view text);

// Fills the failure page template: every {{address}} (the failed one, which
// Try again asks for), {{headline}}, {{explanation}}, {{reason}} (the
// engine's words, in small print), {{retry}} (seconds until the next
// automatic retry, empty when there is none) is replaced by the escaped
// value. Substituted text is never searched again.
std::string fill_failure_page(std::string_view html_template, FailureKind kind, std::string_view failed_uri,
                              std::string_view reason, std::optional<std::chrono::seconds> next_retry);

// Reloads after the web process ends, unless it ended within a minute of the
// previous end: then the window shows the failure page instead. If the process
// that shows the failure page ends too, the view can't show pages at all: the
// window stops loading into it and says so itself (a page loaded there would
// only end again, for as long as the window is open).
class CrashGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{60};

    enum class Action : std::uint8_t { Reload, ShowFailurePage, StopAndTell };
    Action on_process_ended(Clock::time_point now, bool showing_failure_page);

private:
    std::optional<Clock::time_point> last_end_;
};

// Memory limit (MB) for each web process, from the machine's physical memory:
// a quarter of it, at least 1 GB and at most 3 GB (the engine's own cap).
// The engine stops a process that grows past it.
unsigned web_process_memory_limit_mb(std::uint64_t physical_bytes);

}  // namespace shell
