#pragma once

// What a window does when its page can't be shown: which load failures get the
// failure page, how often it retries by itself, what the page says, when an
// ended web process is reloaded and when it is not, and how the website-data
// folder is checked before the engine uses it. No engine types: the backend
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
// previous end: then the window shows the failure page instead.
class CrashGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{60};

    enum class Action : std::uint8_t { Reload, ShowFailurePage };
    Action on_process_ended(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_end_;
};

// Memory limit (MB) for each web process, from the machine's physical memory:
// a quarter of it, at least 1 GB and at most 3 GB (the engine's own cap).
// The engine stops a process that grows past it.
unsigned web_process_memory_limit_mb(std::uint64_t physical_bytes);

// Whether the first bytes of a file are an SQLite database's header. An empty
// file counts as a database: SQLite starts one in it.
bool looks_like_sqlite(std::string_view first_bytes);

// The name a damaged store is renamed to, next to it: "<name>.damaged-<UTC
// time as YYYYMMDD-HHMMSS>", then "-2", "-3"… when `taken` says a name exists.
template <typename Taken>
std::string set_aside_name(std::string_view name, std::chrono::system_clock::time_point now, Taken taken);

// What the notice says when the website-data folder can't be written.
std::string storage_notice(std::string_view reason);

// Why a folder can't hold website data, from the errno of the failed step.
std::string storage_problem(std::string_view folder, int error_number);

// What the notice says when a damaged cookie store was set aside as `new_name`.
std::string set_aside_notice(std::string_view new_name);

// Definitions of the template above.
std::string set_aside_base(std::string_view name, std::chrono::system_clock::time_point now);

template <typename Taken>
std::string set_aside_name(std::string_view name, std::chrono::system_clock::time_point now, Taken taken)
{
    const std::string base = set_aside_base(name, now);
    std::string candidate = base;
    for (unsigned n = 2; taken(candidate); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

}  // namespace shell
