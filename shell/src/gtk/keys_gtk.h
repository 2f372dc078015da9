#pragma once

namespace shell {

struct ShellWindow;

// The browser keys and mouse buttons of a window (shell/keys.h): reload,
// history, zoom (restored from and kept in the data folder, per window
// label), find, print, and Esc leaving full screen.
void install_keys(ShellWindow& window);

}  // namespace shell
