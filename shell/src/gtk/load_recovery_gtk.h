#pragma once

// A window's answer to a page that can't be shown: the failure page with its
// retries, and recovery when the web process ends (load_recovery.cpp).

#include "app_handle.h"

namespace shell {

// Hooks the failure page, its retries and the crash guard into `window`.
void install_load_recovery(ShellWindow& window);

// Shows the failure page for a plain http: address `uri` that the window
// refused: no request is made and nothing retries it.
void show_insecure_page(WebKitWebView* view, const char* uri);
// Ends the web process of `view` and loads its page again in a new one, as
// after a crash the user didn't cause (the crash guard doesn't count it).
void end_and_reload(WebKitWebView* view);

}  // namespace shell
