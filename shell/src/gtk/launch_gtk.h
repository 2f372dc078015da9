#pragma once

#include <string_view>

namespace shell {

// Hands `uri` to the desktop's default handler for it (the browser for web
// addresses, the file manager or viewer for file: URIs). A failure is logged.
void launch_default_for_uri(std::string_view uri);

// The same for a local file or folder.
void launch_default_for_path(std::string_view path);

}  // namespace shell
