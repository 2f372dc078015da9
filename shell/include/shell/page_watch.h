#pragma once

// What a window says about its page while it can't be used: a page that
// doesn't answer, and a first page that hasn't come yet. No engine types:
// the backend reports the engine's signals and its own questions' answers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// A page that leaves the shell's question unanswered this long is named in
// the window ("The page isn't responding").
inline constexpr std::chrono::seconds kPagePatience{5};
// The shell asks the page this often whether it answers, while the window is
// in use or a question is still open.
inline constexpr std::chrono::seconds kPageQuestionInterval{1};
// A window counts as in use this long after a key, a click, a scroll, a close
// or the user coming back to it (focus, after the first the desktop gives a
// new window). A window left alone isn't asked at all: a page nobody uses
// can't keep anybody waiting, and an idle program wakes nothing up.
inline constexpr std::chrono::seconds kPageInUse{10};
// Keys the page is asked about first act at once when a question has waited
// this long: a page that doesn't answer never declines them.
inline constexpr std::chrono::seconds kKeyPatience{1};
// The first page may take this long before the window says it is connecting.
inline constexpr std::chrono::seconds kConnectingDelay{1};

// Whether a window's page answers, from two sources: the engine's own report
// (it says "unresponsive" only after input went unanswered for a while) and
// the shell's question, asked every kPageQuestionInterval while the window is
// in use, which a page that is busy in a script or stopped never answers.
class PageResponsiveness {
public:
    using Clock = std::chrono::steady_clock;

    void engine_says(bool responsive, Clock::time_point now);
    // Whether a new question may be asked (one is outstanding at a time).
    bool may_ask() const noexcept { return !asked_at_; }
    void asked(Clock::time_point now);
    void answered();
    // The user chose Wait: the page gets another full patience.
    void wait(Clock::time_point now);
    // The user pressed a key, clicked, scrolled or focused the window.
    void used(Clock::time_point now);
    // One of the page's own dialogs (alert, confirm, prompt, "leave this
    // page?") waits for the user: the page waits with it and is not "not
    // responding"; its silence counts again from the dialog's end.
    void dialog_shown() noexcept { dialog_open_ = true; }
    void dialog_closed(Clock::time_point now);
    bool dialog_open() const noexcept { return dialog_open_; }
    // Whether the shell goes on asking: the window is in use, or an answer
    // is still due (a question is open, or the engine says the page is silent).
    bool keeps_asking(Clock::time_point now) const;

    // Whether the window names the page as not responding.
    bool hung(Clock::time_point now) const;
    // Whether keys still go to the page first.
    bool takes_keys(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> silent_since() const;

    std::optional<Clock::time_point> engine_silent_since_;
    std::optional<Clock::time_point> asked_at_;
    std::optional<Clock::time_point> waited_at_;
    std::optional<Clock::time_point> used_at_;
    std::optional<Clock::time_point> dialog_closed_at_;
    bool dialog_open_ = false;
};

// What the window says while its first page hasn't come.
std::string connecting_text(std::string_view product_name);

}  // namespace shell
