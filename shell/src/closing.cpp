/*
 * Decides how a window closes and walks a program-wide close through the windows, keeping only
 * state and touching no window itself. next_step depends on nothing but the recorded answers, so
 * it can be asked again after each one. ProgramClose asks one window at a time: agreed moves on,
 * stayed ends the round, and gone drops a window that has disappeared.
 */
#include "shell/closing.h"

namespace shell::closing {

CloseStep next_step(const CloseState& state) noexcept
{
    if (!state.page_agreed) return CloseStep::AskPage;
    // Another window keeps the program, and so the downloads, going.
    if (state.last_window && state.running_downloads > 0 && !state.downloads_cancelled) return CloseStep::AskDownloads;
    return CloseStep::Close;
}

std::string downloads_question(std::size_t running)
{
    if (running == 1) return "A download is still running. Cancel it and close?";
    return std::to_string(running) + " downloads are still running. Cancel them and close?";
}

// The counts include the window being closed. With one labelled and two unlabelled windows open,
// closing the labelled one ends the program, while closing an unlabelled one does not.
bool closing_ends_program(bool labelled, int labelled_open, int windows_open) noexcept
{
    if (labelled) return labelled_open <= 1;
    return labelled_open == 0 && windows_open <= 1;
}

PageClose page_close(bool user_close_pending, bool labelled) noexcept
{
    // The engine emits `close` only after the page's `beforeunload` let it go.
    if (user_close_pending) return PageClose::Agreed;
    return labelled ? PageClose::Ignore : PageClose::CloseWindow;
}

bool close_without_page(bool page_dialog_open, std::optional<std::chrono::milliseconds> engine_silent_for) noexcept
{
    if (page_dialog_open) return false;
    return engine_silent_for && *engine_silent_for >= kPageAnswerPatience;
}

void ProgramClose::start(Window first, const std::vector<Window>& others)
{
    active_ = true;
    first_ = first;
    next_ = 0;
    windows_.assign(1, first);
    for (Window window : others)
        if (window != first) windows_.push_back(window);
}

std::optional<ProgramClose::Window> ProgramClose::asking() const
{
    if (!active_ || next_ >= windows_.size()) return std::nullopt;
    return windows_[next_];
}

std::optional<ProgramClose::Window> ProgramClose::first() const
{
    return first_;
}

void ProgramClose::agreed(Window window)
{
    // Agreement from a window other than the one being asked is ignored, so a repeated answer
    // cannot skip the next window.
    if (asking() == window) ++next_;
}

void ProgramClose::stayed() noexcept
{
    finish();
}

void ProgramClose::gone(Window window)
{
    if (first_ == window) first_.reset();
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i] != window) continue;
        windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the same window up next: with next_ at 2, removing index 0 shifts that window to
        // index 1.
        if (i < next_) --next_;
        return;
    }
}

}  // namespace shell::closing
