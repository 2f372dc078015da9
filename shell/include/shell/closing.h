#pragma once

// What closing a window goes through before the window goes. Closing must not
// lose the user's work: the page is asked first (its `beforeunload`, in the
// engine's own dialog), and closing the last window while a download is still
// being written asks whether to cancel it. No toolkit types.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shell::closing {

enum class CloseStep {
    AskPage,       // let the page's `beforeunload` decide (the engine's dialog)
    AskDownloads,  // ask whether to cancel the running downloads
    Close,         // the window goes
};

struct CloseState {
    // The page agreed to be closed (no `beforeunload`, or the user chose to leave).
    bool page_agreed = false;
    // No other window of the program is open: closing this one ends the program.
    bool last_window = false;
    // Downloads being written to the download folder.
    std::size_t running_downloads = 0;
    // The user answered the download question with "Close".
    bool downloads_cancelled = false;
};

// The next step of a close: the page first, then the downloads, then the window.
CloseStep next_step(const CloseState& state) noexcept;

// The download question for `running` (> 0) downloads.
std::string downloads_question(std::size_t running);

// Whether closing a window ends the program: it is the last of the
// program's own (labelled) windows, or, once those have gone, the last
// window of all. Windows a page opened never end the program while one of
// the program's own windows is open.
bool closing_ends_program(bool labelled, int labelled_open, int windows_open) noexcept;

// The engine reports the view's `close` both when the page agreed to a close
// the user asked for and when the page's script called window.close().
enum class PageClose {
    Agreed,       // the user's close goes on
    CloseWindow,  // a window a page opened closes itself (a sign-in pop-up)
    Ignore,       // a page never closes the program's own windows
};
PageClose page_close(bool user_close_pending, bool labelled) noexcept;

// A page being asked whether it may close holds its window open while it
// can answer. It is closed without its answer only once the engine has said
// for this long that its web process has stopped answering, and never while
// one of its own dialogs waits for the user.
inline constexpr std::chrono::seconds kPageAnswerPatience{5};
bool close_without_page(bool page_dialog_open, std::optional<std::chrono::milliseconds> engine_silent_for) noexcept;

// Closing the program asks every window's page in turn, the window the user
// closed first; the program ends only when every page has agreed. A page
// that keeps its window (the user chose to stay) keeps every window, and the
// program. Windows are named by any number that tells them apart.
class ProgramClose {
public:
    using Window = std::uintptr_t;

    bool active() const noexcept { return active_; }
    void start(Window first, const std::vector<Window>& others);
    // The window whose page is being asked; none once every page agreed (or
    // no close is going on).
    std::optional<Window> asking() const;
    bool all_agreed() const noexcept { return active_ && next_ == windows_.size(); }
    // The window the user closed, while it is there.
    std::optional<Window> first() const;
    // The page asked agreed; the next window is asked.
    void agreed(Window window);
    // The user chose to stay: the close ends, every window stays.
    void stayed() noexcept;
    // A window went meanwhile (its page closed it): not asked any more.
    void gone(Window window);
    // The close is over (the windows go, or they stay).
    void finish() noexcept { *this = {}; }

private:
    bool active_ = false;
    std::optional<Window> first_;
    std::vector<Window> windows_;
    std::size_t next_ = 0;
};

}  // namespace shell::closing
