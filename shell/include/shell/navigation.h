#pragma once

// Where a window's navigations and new-window requests go. Every window of
// the shell belongs to one service (the origin of the address `main` was
// built with): pages of the service open in windows of ours, other web
// addresses the user clicks go to the desktop's browser, and a window led
// away from the service (a sign-in through an identity provider) stays in
// place with a bar that says where it is. Plain http: is never shown, and
// anything handed to another program needs the user's click or key press.
// A file the page saves (a link with a download attribute, a generated
// blob: or data: document) goes through the downloads, never into the window.
// No engine types: the backend maps its signals to these values.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace shell::navigation {

// How a navigation or a new-window request came.
enum class How {
    // A click on a link that navigates in place, or the context menu's
    // "Open Link".
    LinkClick,
    // A link opened in a new window: target=_blank, Ctrl+click, middle
    // click, or the context menu's "Open Link in New Window".
    LinkNewWindow,
    // window.open(), or a form that targets a new window.
    ScriptNewWindow,
    // Anything else in the top frame: a server's redirect, a script setting
    // location, a form post, a reload, history.
    Other,
};

enum class Outcome {
    Stay,            // the window loads it
    StayWithBar,     // the window loads it and shows that it left the service
    NewWindow,       // a window of ours, sharing the session
    Browser,         // the desktop's default browser
    Handler,         // the desktop's handler for the address's scheme
    Refuse,          // nothing happens
    RefuseInsecure,  // not opened: the window says the address is not secure
    Download,        // saved as a file through the downloads (a link's download attribute)
};

struct Request {
    // Origin of the window's service ("https://host:port", as origin_of()).
    std::string_view service;
    // The window's current page ("" before its first).
    std::string_view current;
    std::string_view target;
    How how = How::Other;
    // A user's click or key press allows one new window or hand-off
    // (UserActivation): whether one is pending now.
    bool activation = false;
    // Whether the desktop has a handler for the target's scheme.
    bool has_handler = false;
    // Whether the window may show the local origin: only `main`, and only
    // when it was built with a local address (then that is its service).
    bool local_allowed = false;
    // The link the navigation follows has a download attribute: the page
    // saves the target as a file.
    bool download = false;
    // A server's redirect of a load under way (never the user's own request).
    bool redirect = false;
};

Outcome decide(const Request& request);

// What becomes of the response to a top-frame navigation the rule let the
// engine go on with. Documents made of their own address (blob:, data:) are
// never shown in a window, where they could pass for any site: one the
// engine can show is refused, anything else is saved as a file, as the
// engine would. Every other response is the engine's to show or save.
enum class Response { Engine, Save, Refuse };
Response decide_response(std::string_view uri, bool engine_can_show);

// Whether an outcome uses up the user's activation: every hand-off and new
// window does.
bool consumes_activation(Outcome outcome);

// The lower-case scheme of an absolute URI, or "" when it has none.
std::string scheme_of(std::string_view uri);

// "scheme://host[:port]" of an https:, http: or the local origin's address,
// lower-case and without the scheme's default port; "" for anything else.
std::string origin_of(std::string_view uri);

// The host (and port, if not the default) the user is on, for the bar.
std::string host_of(std::string_view uri);

// Whether the bar that says the window left the service shows for a window
// whose page is `uri`.
bool off_service(std::string_view service, std::string_view uri);

// A user's click or key press in a window allows one new window or hand-off
// within five seconds after it, as browsers judge a pop-up; the first use
// consumes it.
class UserActivation {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds lifetime{5};

    void note_input(Clock::time_point now) noexcept { last_input_ = now; }
    bool pending(Clock::time_point now) const noexcept;
    // Uses the activation up; returns whether there was one.
    bool consume(Clock::time_point now) noexcept;

private:
    std::optional<Clock::time_point> last_input_;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A new window's size when its page asks for none.
inline constexpr Size kDefaultWindow{800, 600};

// A new window's size: what the page asks for (0 where it asks nothing),
// within the screen's work area, at least 400×300; 800×600 when nothing is
// asked.
Size popup_size(Size asked, Size work_area);

}  // namespace shell::navigation
