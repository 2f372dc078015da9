#pragma once

#include "app_handle.h"

namespace shell {

// Watches a window's page: "Connecting to …" while the first page is slow to
// come, and a bar when the page stops answering (shell/page_watch.h).
void install_page_watch(ShellWindow& window);

// Whether keys still go to the window's page first: false while its page
// doesn't answer, so that the shell's keys act at once.
bool page_takes_keys(const ShellWindow& window);

// Whether one of the page's own dialogs (alert, confirm, prompt, "leave this
// page?") waits for the user: its page waits with it, and is not hung.
bool page_dialog_open(const ShellWindow& window);

}  // namespace shell
