#include "shell/navigation.h"

#include <algorithm>
#include <cctype>

#include "shell/local_origin.h"
#include "shell/url.h"

namespace shell::navigation {

namespace {

bool is_scheme_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Anything that will be handed to another program is one clean token.
bool has_control_or_space(std::string_view uri)
{
    return std::any_of(uri.begin(), uri.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

int default_port(std::string_view scheme)
{
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;
}

// Schemes that never load and are never handed to another program: local
// files, documents made of the address itself, and the engine's own.
bool never_opens(std::string_view scheme)
{
    return scheme.empty() || scheme == "file" || scheme == "data" || scheme == "javascript" || scheme == "about" ||
           scheme == "blob" || scheme == kLocalScheme || scheme == "webkit" || scheme == "view-source";
}

Outcome web_address(const Request& request, std::string_view scheme, bool same_origin)
{
    const bool secure = scheme == "https";
    switch (request.how) {
    case How::LinkClick:
        if (same_origin) return Outcome::Stay;
        // Within the site the window was led to (an identity provider's own
        // pages), a click goes on there.
        if (secure && origin_of(request.target) == origin_of(request.current) &&
            off_service(request.service, request.current))
            return Outcome::StayWithBar;
        return Outcome::Browser;
    case How::LinkNewWindow: return same_origin ? Outcome::NewWindow : Outcome::Browser;
    case How::ScriptNewWindow: return secure ? Outcome::NewWindow : Outcome::Browser;
    case How::Other: break;
    }
    if (same_origin) return Outcome::Stay;
    if (secure) return Outcome::StayWithBar;
    // A click whose script leads the window to plain http: the user asked
    // for that address, which only the browser shows. A server's redirect
    // is not what was clicked.
    return request.activation && !request.redirect ? Outcome::Browser : Outcome::RefuseInsecure;
}

// A blob: address made by the window's page or by its service.
bool own_blob(const Request& request, std::string_view target)
{
    if (scheme_of(target) != "blob") return false;
    const std::string origin = origin_of(target.substr(5));
    return !origin.empty() && (origin == request.service || origin == origin_of(request.current));
}

}  // namespace

std::string scheme_of(std::string_view uri)
{
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(uri[0])) == 0)
        return "";
    const std::string_view scheme = uri.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_character)) return "";
    return lower(std::string(scheme));
}

std::string origin_of(std::string_view uri)
{
    const std::string scheme = scheme_of(uri);
    if (scheme != "https" && scheme != "http" && scheme != kLocalScheme) return "";
    Result<Url> url = Url::parse(uri);
    if (!url) return "";
    std::string origin = scheme + "://" + lower(url.value().host());
    if (const int port = url.value().port(); port > 0 && port != default_port(scheme))
        origin += ":" + std::to_string(port);
    return origin;
}

std::string host_of(std::string_view uri)
{
    const std::string origin = origin_of(uri);
    const std::size_t start = origin.find("://");
    return start == std::string::npos ? std::string() : origin.substr(start + 3);
}

bool off_service(std::string_view service, std::string_view uri)
{
    if (uri.empty() || uri == "about:blank") return false;
    return origin_of(uri) != service;
}

Outcome decide(const Request& request)
{
    // window.open() with no address opens a blank window.
    const std::string_view target =
        request.target.empty() && request.how == How::ScriptNewWindow ? "about:blank" : request.target;
    if (target.empty() || has_control_or_space(target)) return Outcome::Refuse;
    const std::string scheme = scheme_of(target);

    // A page saving a file of its own: its generated documents, or an
    // address of its own origin (a download of another origin is followed
    // as a link, as browsers do). Whether it needs a click is for the
    // downloads to say, as for any download.
    if (request.download && (request.how == How::LinkClick || request.how == How::Other)) {
        if (scheme == "data" || own_blob(request, target)) return Outcome::Download;
        const std::string origin = origin_of(target);
        if (!origin.empty() && (origin == request.service || origin == origin_of(request.current)))
            return Outcome::Download;
    }

    // Without the user's click or key press, a link is the page's script
    // following it: a navigation like any other, and never a new window.
    How how = request.how;
    if (!request.activation) {
        if (how != How::LinkClick && how != How::Other) return Outcome::Refuse;
        how = How::Other;
    }
    Request effective = request;
    effective.how = how;

    if (scheme == "https" || scheme == "http") {
        const std::string origin = origin_of(target);
        if (origin.empty()) return Outcome::Refuse;
        return web_address(effective, scheme, origin == request.service);
    }
    if (scheme == kLocalScheme) {
        // Only `main`'s own local pages, only in `main`.
        const bool stays = request.local_allowed && origin_of(target) == request.service &&
                           (how == How::LinkClick || how == How::Other);
        return stays ? Outcome::Stay : Outcome::Refuse;
    }
    // A pop-up starts blank for its opener to fill.
    if (target == "about:blank" && (how == How::ScriptNewWindow || how == How::Other))
        return how == How::Other ? Outcome::Stay : Outcome::NewWindow;
    // A page's own generated document goes on to its response, which saves
    // it as a file or refuses it (decide_response); another origin's blob is
    // none of the page's business.
    if ((scheme == "data" || own_blob(request, target)) && (how == How::Other || how == How::LinkClick))
        return Outcome::Stay;
    if (never_opens(scheme)) return Outcome::Refuse;
    // mailto:, tel: and every scheme the desktop handles: only on a click.
    if (how == How::Other || !request.has_handler) return Outcome::Refuse;
    return Outcome::Handler;
}

Response decide_response(std::string_view uri, bool engine_can_show)
{
    const std::string scheme = scheme_of(uri);
    if (scheme != "blob" && scheme != "data") return Response::Engine;
    return engine_can_show ? Response::Refuse : Response::Save;
}

bool consumes_activation(Outcome outcome)
{
    return outcome == Outcome::NewWindow || outcome == Outcome::Browser || outcome == Outcome::Handler;
}

bool UserActivation::pending(Clock::time_point now) const noexcept
{
    return last_input_ && now >= *last_input_ && now - *last_input_ <= lifetime;
}

bool UserActivation::consume(Clock::time_point now) noexcept
{
    const bool was_pending = pending(now);
    last_input_.reset();
    return was_pending;
}

Size popup_size(Size asked, Size work_area)
{
    constexpr Size kMinimum{400, 300};
    auto fit = [](int want, int fallback, int minimum, int available) {
        int value = want > 0 ? std::max(want, minimum) : fallback;
        if (available > 0) value = std::min(value, available);
        return value;
    };
    return {fit(asked.width, kDefaultWindow.width, kMinimum.width, work_area.width),
            fit(asked.height, kDefaultWindow.height, kMinimum.height, work_area.height)};
}

}  // namespace shell::navigation
