#pragma once

namespace shell {

struct ShellWindow;

// Opens the window's find bar over the page, or focuses it if it is open.
void open_find_bar(ShellWindow& window);

}  // namespace shell
