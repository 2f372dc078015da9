#pragma once

// Where a page's request for a new window goes. Links that open a new window
// leave the application for the desktop's browser; scripted pop-ups (sign-in
// and payment flows that talk back to their opener) get a small window of the
// shell's own. Nothing else opens anything.

#include <string>
#include <string_view>

namespace shell::new_windows {

enum class Request {
    // The user activated a link that targets a new window (a click, a
    // modified click, or the context menu's "Open Link in New Window").
    Link,
    // A script asked for a window (window.open()), or a form targets one.
    Script,
};

enum class Destination {
    Browser,  // the desktop's default handler for the address
    Popup,    // a pop-up window of the shell's own
    Refused,
};

// The lower-case scheme of an absolute URI, or "" when it has none.
std::string scheme_of(std::string_view uri);

// `user_gesture`: the engine's word that the request comes from the user's
// own input; without it nothing opens.
Destination route(Request request, std::string_view uri, bool user_gesture);

// Whether a pop-up may show `uri`. Never the shell's local origin: pages
// there carry the page-to-host bridge, and a pop-up is not `main`.
bool popup_may_show(std::string_view uri);

// Whether a window's own page may go to `uri`. Never a file of this computer:
// a file dropped where the page takes no drop would otherwise replace the
// dashboard with the file.
bool window_may_show(std::string_view uri);

}  // namespace shell::new_windows
