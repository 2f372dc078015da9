#pragma once

// Where a window's links, navigations and new-window requests go: the
// engine's decide-policy, create and context-menu signals mapped to the
// shell's rule (navigation.cpp), the user's clicks and key presses that allow
// a new window or a hand-off, and the bar that shows when the window has
// left its service.

#include "app_handle.h"

namespace shell {

void install_navigation(ShellWindow& window);

}  // namespace shell
