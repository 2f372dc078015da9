/*
 * Checks a caller against a grant: its content must be local, and its window, webview and
 * operation must be listed.
 */
#include "shell/permission_grant.h"

#include <algorithm>

namespace shell {

namespace {

bool contains(std::span<const std::string_view> list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool PermissionGrant::allows(const Caller& caller, std::string_view operation) const noexcept
{
    if (!caller.local_content) return false;
    if (!contains(windows, caller.window_label)) return false;
    // An empty webviews list admits any webview of a listed window, whereas an empty windows list
    // admits no caller.
    if (!webviews.empty() && !contains(webviews, caller.webview_label)) return false;
    return contains(operations, operation);
}

}  // namespace shell
