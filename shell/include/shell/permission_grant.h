#pragma once

#include <span>
#include <string_view>

namespace shell {

// Who makes a call through the page-to-host bridge, as the shell and the web
// view engine know it. Nothing in here comes from the calling page.
struct Caller {
    std::string_view window_label;
    std::string_view webview_label;
    bool local_content = false;  // the calling frame was served from the local origin
};

// Which pages may call which host operations through the page-to-host bridge.
// Only content from the shell's local origin can be granted anything: remote
// pages match no grant. The default grant allows nothing.
struct PermissionGrant {
    std::span<const std::string_view> windows;     // window labels, matched exactly
    std::span<const std::string_view> webviews;    // empty: every web view of a matched window
    std::span<const std::string_view> operations;  // "service:operation" identifiers

    bool allows(const Caller& caller, std::string_view operation) const noexcept;
};

}  // namespace shell
