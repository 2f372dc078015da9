#pragma once

// Links that open a new window go to the desktop's browser; scripted pop-ups
// open in a small window of the shell's own (new_windows.cpp).

#include "app_handle.h"

namespace shell {

void install_new_windows(ShellWindow& window);

}  // namespace shell
