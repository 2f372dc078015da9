#pragma once

#include <string_view>

namespace shell {

// The shell's local origin: the asset table is served as app://localhost/<path>.
inline constexpr std::string_view kLocalScheme = "app";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "app://localhost";

// True when `uri` is an address on the local origin: scheme and host exactly
// as above (as GLib's URI parser reads them), no user information, no port.
// The bridge asks this of the engine's record of what a web view shows before
// it lets a page call the host, and the local origin before it answers.
bool is_local_uri(const char* uri);

}  // namespace shell
