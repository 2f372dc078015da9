#pragma once

#include <functional>

#include "app_handle.h"

namespace shell {

// The window's first frame is the shell's own: a cover in the splash colour
// with the mark, over where the page will be, drawn before there is a view.
void cover_window(ShellWindow& window);

// Once the window has its view: the cover goes when the page first paints;
// from then on the page's own canvas (the engine's default where the page
// sets none).
void uncover_at_first_paint(ShellWindow& window);

// Calls `then` once the window's first frame is on screen (after a while
// without a frame, all the same): making the engine's context and view, and
// its launch of a web process, hold the main thread for a while, and the
// window comes first. Not called if the window goes before.
void after_first_frame(ShellWindow& window, std::function<void()> then);

}  // namespace shell
