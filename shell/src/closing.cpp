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

}  // namespace shell::closing
