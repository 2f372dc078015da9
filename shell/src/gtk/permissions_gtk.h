#pragma once

#include <webkit2/webkit2.h>

namespace shell {

class AppHandle;
struct ShellWindow;

// Gives the engine the notification decisions kept in the data folder, when
// it asks for them at start.
void install_notification_decisions(AppHandle& app, WebKitWebContext* context);

// A page's request to show notifications asks the user in a bar above the
// page, and the answer is kept per origin. Every other permission
// request is refused without asking.
void install_permissions(ShellWindow& window);

// A window's notifications go to the desktop's notification service, each
// by a call of its own (one it does not take is told to the page and in the
// window). A click on one brings the window to the front (out of its
// minimised state, focused) before the page's handler runs.
void install_notification_clicks(ShellWindow& window);

}  // namespace shell
