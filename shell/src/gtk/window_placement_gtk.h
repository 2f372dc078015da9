#pragma once

#include "app_handle.h"
#include "shell/window_state.h"

namespace shell {

// Sizes `window` for the monitor it opens on (shell/window_state.h), as it
// was when it last closed, and keeps its state when it changes and closes.
// Called before the window is shown.
void install_window_placement(ShellWindow& window, Extent requested, Extent minimum);

// Reads the window's size and place now, while it is still on screen: every
// way of closing calls this first.
void note_window_placement(ShellWindow& window);

}  // namespace shell
