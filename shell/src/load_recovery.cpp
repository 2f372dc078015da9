/*
 * Decides what happens after a page fails to load or its process ends, and builds the page that
 * tells the user. A load error is first checked against a list of quiet failures; for the others
 * there is a failure kind, its texts, a growing retry delay and an HTML template to fill.
 * CrashGuard remembers when the last process ended, to tell a single crash from a repeated one.
 * The functions outside CrashGuard keep no state, so the caller has to count the attempts. The
 * memory limit for web processes is also worked out here.
 */
#include "shell/load_recovery.h"

#include <algorithm>
#include <array>

#include "shell/url.h"

namespace shell {

namespace {

struct QuietFailure {
    std::string_view domain;
    int code;
};

// Failures that are not failures to the user (error domains and codes as
// the engines name them).
constexpr std::array kQuietFailures{
    QuietFailure{"WebKitNetworkError", 302},  // cancelled
    QuietFailure{"WebKitPolicyError", 102},   // interrupted: turned into a download, or the policy said no
    QuietFailure{"WebKitPluginError", 204},   // a plugin handles the load
    QuietFailure{"g-io-error-quark", 19},     // G_IO_ERROR_CANCELLED
};

// The result goes into sentences shown to the user, so an address that does not parse or has no
// host gives words that still read well there.
std::string host_of(std::string_view uri)
{
    Result<Url> url = Url::parse(uri);
    if (url && !url.value().host().empty()) return url.value().host();
    return "the service";
}

}  // namespace

bool shows_failure_page(const LoadError& error)
{
    // Domain and code must both match, since the same number can mean something else in another
    // domain.
    return std::none_of(kQuietFailures.begin(), kQuietFailures.end(), [&](const QuietFailure& quiet) {
        return quiet.domain == error.domain && quiet.code == error.code;
    });
}

std::chrono::seconds retry_delay(unsigned attempt)
{
    // Attempts count from 0: the first waits 1 second, attempt 3 waits 8, and from attempt 5 on
    // the index stays at the last entry, 30 seconds.
    constexpr std::array<int, 6> kDelays{1, 2, 4, 8, 15, 30};
    return std::chrono::seconds(kDelays[std::min<std::size_t>(attempt, kDelays.size() - 1)]);
}

bool retries_by_itself(FailureKind kind)
{
    // After a crash or for an insecure address the page waits for the user; the other kinds may be
    // tried again unasked.
    return kind != FailureKind::Crash && kind != FailureKind::Insecure;
}

FailureKind network_failure_kind(bool network_available)
{
    return network_available ? FailureKind::Network : FailureKind::Offline;
}

FailureTexts failure_texts(FailureKind kind, std::string_view failed_uri)
{
    switch (kind) {
    case FailureKind::Offline:
        return {"Tovane can't reach the service…",
                "Check that this computer is connected to the internet. The dashboard appears as soon as the "
                "service answers."};
    case FailureKind::Network:
        // The computer has a network: nothing for the user to check on it.
        return {"The service isn't answering",
                "Tovane couldn't get an answer from " + host_of(failed_uri) +
                    ". It keeps trying; the dashboard appears as soon as the service answers."};
    case FailureKind::Tls:
        return {"The connection to " + host_of(failed_uri) + " is not secure",
                "Someone may be trying to intercept it, or the service's certificate is wrong. Tovane does not "
                "show the dashboard over this connection."};
    case FailureKind::Crash:
        return {"The page stopped unexpectedly", "It ended twice within a minute, so Tovane waits for you."};
    case FailureKind::Insecure:
        return {"The address " + host_of(failed_uri) + " is not secure",
                "It uses plain http:, which anyone on the network can read or change. Tovane opens only secure "
                "(https:) pages."};
    }
    // Reached just when kind holds a value outside the cases above; the texts are then empty.
    return {};
}

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an inserted entity is not escaped again. Both
    // quote characters are covered, which lets the result stand inside a quoted attribute too.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string fill_failure_page(std::string_view html_template, FailureKind kind, std::string_view failed_uri,
                              std::string_view reason, std::optional<std::chrono::seconds> next_retry)
{
    const FailureTexts texts = failure_texts(kind, failed_uri);
    // Without a next retry the field is empty, and {{retry}} disappears from the page.
    const std::string retry = next_retry ? std::to_string(next_retry->count()) : std::string();
    // These are views: texts and retry above must stay alive until the template is filled.
    const std::array<std::pair<std::string_view, std::string_view>, 5> fields{{
        {"{{address}}", failed_uri},
        {"{{headline}}", texts.headline},
        {"{{explanation}}", texts.explanation},
        {"{{reason}}", reason},
        {"{{retry}}", retry},
    }};

    std::string out;
    out.reserve(html_template.size() + 512);
    std::size_t at = 0;
    // Copies the template piece by piece up to each "{{". Inserted values go straight to out and
    // are not searched again, so a reason that contains "{{address}}" is shown as written.
    while (at < html_template.size()) {
        const std::size_t open = html_template.find("{{", at);
        if (open == std::string_view::npos) break;
        out.append(html_template.substr(at, open - at));
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) {
            return html_template.substr(open).starts_with(f.first);
        });
        // An unknown name is kept as plain text. Moving on by just the two braces lets a field
        // that starts right after them still be found.
        if (field == fields.end()) {
            out += "{{";
            at = open + 2;
            continue;
        }
        // Escaped here for all fields, because the address and the reason can hold markup; callers
        // pass plain text.
        out += html_escape(field->second);
        at = open + field->first.size();
    }
    if (at < html_template.size()) out.append(html_template.substr(at));
    return out;
}

CrashGuard::Action CrashGuard::on_process_ended(Clock::time_point now, bool showing_failure_page)
{
    // Compared with the previous end before that is overwritten. Each end restarts the window, so
    // a series of crashes counts as repeated as long as each follows the last closely enough.
    const bool again_soon = last_end_ && now - *last_end_ < window;
    last_end_ = now;
    if (!again_soon) return Action::Reload;
    // If the failure page was already showing, its own process has ended, and showing it again
    // could go on forever.
    return showing_failure_page ? Action::StopAndTell : Action::ShowFailurePage;
}

unsigned web_process_memory_limit_mb(std::uint64_t physical_bytes)
{
    constexpr std::uint64_t kMin = 1024;
    constexpr std::uint64_t kMax = 3072;
    // A quarter of the memory in MiB, held between kMin and kMax: 8 GiB gives 2048, 2 GiB gives
    // 1024 instead of 512, and 16 GiB gives 3072 instead of 4096.
    const std::uint64_t quarter_mb = physical_bytes / 4 / (1024 * 1024);
    return static_cast<unsigned>(std::clamp(quarter_mb, kMin, kMax));
}

}  // namespace shell
