#pragma once

// What closing a window goes through before the window goes. Closing must not
// lose the user's work: the page is asked first (its `beforeunload`, in the
// engine's own dialog), and closing the last window while a download is still
// being written asks whether to cancel it. No toolkit types.

#include <cstddef>
#include <string>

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

}  // namespace shell::closing
