#pragma once

// Closing a window asks its page first (`beforeunload`, in the engine's own
// dialog), and closing the program while a download runs asks whether to
// cancel it (closing.h). The window's close button, the window manager's
// close, Ctrl+W and Ctrl+Q all go this way. Closing the program (Ctrl+Q, or
// the last of its own windows) asks every window's page in turn and ends it
// only when all agreed. A page's window.close() closes only a window a page
// opened.

namespace shell {

class AppHandle;
struct ShellWindow;

void install_closing(ShellWindow& window);

// Closes the window as its close button does.
void request_close(ShellWindow& window);
// Closes the program: every window's page is asked, `from`'s first.
void request_close_all(ShellWindow& from);

// The last of the program's own windows has gone: the windows the pages
// opened are asked too, and the event loop ends when the last window goes.
void close_remaining_windows();

}  // namespace shell
