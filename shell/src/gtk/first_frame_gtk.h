#pragma once

#include <string>

#include "app_handle.h"

namespace shell {

// The window's first frame is the shell's own: a cover in the splash colour
// with the mark, over the view, until the page first paints; from then on
// the page's own canvas (the engine's default where the page sets none).
void cover_until_first_paint(ShellWindow& window);

// Asks the view for `uri` once the window's first frame is on screen: the
// engine's launch of its web process holds the main thread for a while, and
// the window comes first. (After a while without a frame, at once.)
void load_after_first_frame(ShellWindow& window, std::string uri);

}  // namespace shell
