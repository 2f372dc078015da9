#pragma once

// Every download of the application goes into the user's download folder under
// a new file of its own, and the window says where it went (downloads.cpp).

#include "app_handle.h"

namespace shell {

// Hooks the downloads of `window`'s web context (once per context).
void install_downloads(ShellWindow& window);

}  // namespace shell
