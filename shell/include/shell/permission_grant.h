#pragma once

#include <span>
#include <string_view>

namespace shell {

// Which pages may call host operations through the page-to-host bridge.
// The default grant allows nothing.
struct PermissionGrant {
    std::span<const std::string_view> windows;     // window label patterns
    std::span<const std::string_view> webviews;    // empty: every web view of a matched window
    bool local_content_only = true;                // remote pages match nothing
    std::span<const std::string_view> operations;  // "service:operation" identifiers
};

}  // namespace shell
