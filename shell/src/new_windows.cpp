/*
 * Decides where an address goes when a page asks for a new window: to the user's browser, to a
 * pop-up of the shell, or nowhere. route() reads the scheme and applies different rules to a
 * followed link and to a script's request. Two further checks say which addresses a pop-up or a
 * window may show. Nothing is kept between calls.
 */
#include "shell/new_windows.h"

#include <algorithm>
#include <cctype>

#include "shell/local_origin.h"
#include "shell/url.h"

namespace shell::new_windows {

namespace {

bool is_scheme_character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Anything that will be handed to another program is one clean token.
bool has_control_or_space(std::string_view uri)
{
    return std::any_of(uri.begin(), uri.end(), [](char c) {
        // Taken as unsigned, so that UTF-8 bytes above 0x7F do not count as negative and fall
        // under the 0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool is_web_address(std::string_view uri, std::string_view scheme)
{
    return (scheme == "https" || scheme == "http") && Url::parse(uri).ok();
}

}  // namespace

std::string scheme_of(std::string_view uri)
{
    const std::size_t colon = uri.find(':');
    // An empty uri has no colon, so uri[0] is not read for it.
    if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(uri[0])) == 0)
        return "";
    const std::string_view scheme = uri.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_character)) return "";
    // Callers compare with lower-case names, so "HTTPS:" has to come out as "https".
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

Destination route(Request request, std::string_view uri, bool user_gesture)
{
    const std::string scheme = scheme_of(uri);
    switch (request) {
    case Request::Link:
        // A page's script "clicking" a link is not the user.
        if (!user_gesture || has_control_or_space(uri)) return Destination::Refused;
        // "mailto:" alone is 7 characters long; a longer address has something after the colon.
        if (is_web_address(uri, scheme) || (scheme == "mailto" && uri.size() > 7)) return Destination::Browser;
        return Destination::Refused;
    case Request::Script:
        // The engine has already refused pop-ups that no user action opened.
        if (uri.empty() || uri == "about:blank" || is_web_address(uri, scheme) || scheme == "blob")
            return Destination::Popup;
        return Destination::Refused;
    }
    // For a request value outside the cases above.
    return Destination::Refused;
}

bool popup_may_show(std::string_view uri)
{
    return scheme_of(uri) != kLocalScheme;
}

bool window_may_show(std::string_view uri)
{
    return scheme_of(uri) != "file";
}

}  // namespace shell::new_windows
