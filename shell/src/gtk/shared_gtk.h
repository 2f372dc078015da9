#pragma once

// Glue that several of the window's defaults share, kept here rather than in
// one of them: what the engine tells about a view, in the shell's terms.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "bridge_channel_gtk.h"

namespace shell {

// The script world of the shell's own scripts in a page (its questions to the
// page, the links that save files), out of the page's reach: the bridge's,
// which the shell's extension makes in every frame anyway. Each further world
// would be one more global object in every frame, whose allocations bring the
// script engine's idle collections forward (with two worlds of the shell's,
// a second collection fell within the first minute after the page loaded,
// waking an idle program's web process where a bare view's slept).
inline constexpr const char* kShellWorld = SHELL_BRIDGE_WORLD;

// The origin of the page a view shows, for the answers kept per origin.
struct PageOrigin {
    std::string text;  // "https://host[:port]"
    std::string host;
};
std::optional<PageOrigin> page_origin(WebKitWebView* view);

}  // namespace shell
