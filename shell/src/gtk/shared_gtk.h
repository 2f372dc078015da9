#pragma once

// Glue that several of the window's defaults share, kept here rather than in
// one of them: what the engine tells about a view, in the shell's terms.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace shell {

// The script world of the shell's own questions to a page (whether it
// answers), out of the page's reach.
inline constexpr const char* kShellWorld = "tovane-shell";

// The origin of the page a view shows, for the answers kept per origin.
struct PageOrigin {
    std::string text;  // "https://host[:port]"
    std::string host;
};
std::optional<PageOrigin> page_origin(WebKitWebView* view);

}  // namespace shell
