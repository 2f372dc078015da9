#pragma once

// Closing a window asks its page first (`beforeunload`, in the engine's own
// dialog), and closing the last window while a download runs asks whether to
// cancel it (closing.h). The window's close button, the window manager's
// close, Ctrl+W and Ctrl+Q all go this way.

namespace shell {

class AppHandle;
struct ShellWindow;

void install_closing(ShellWindow& window);

// Closes the window as its close button does.
void request_close(ShellWindow& window);
// Closes every window of the program, each as its close button does.
void request_close_all();

}  // namespace shell
