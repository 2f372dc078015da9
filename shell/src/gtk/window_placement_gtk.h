#pragma once

#include "app_handle.h"
#include "shell/window_state.h"

namespace shell {

// Sizes `window` for the monitor it opens on (shell/window_state.h), as it
// was when it last closed, and keeps its state when it changes and closes.
// Called before the window is shown.
void install_window_placement(ShellWindow& window, Extent requested, Extent minimum);

}  // namespace shell
