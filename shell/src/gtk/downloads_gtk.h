#pragma once

// Every download of the application goes into the user's download folder under
// a new file of its own (downloads.cpp). The window shows each download from
// its start: its name, how far it has come and a Cancel button; at the end,
// Open and Show in folder. A page gets one download without the user's click;
// further ones wait for the user's answer for its origin, which is kept.

#include <cstddef>
#include <functional>
#include <string>

#include "app_handle.h"

namespace shell {

// Hooks the downloads of `window`'s web context (once per context) and the
// window's own part: its notices, its prompt and the user's clicks on its page.
void install_downloads(ShellWindow& window);

// Saves `uri` as a file for `view`'s page, as the page's link with a
// download attribute asked (`link_name`: the name it asks for, may be empty).
// The window's rules for downloads apply as to any other.
void start_link_download(WebKitWebView* view, const std::string& uri, const std::string& link_name);

// The downloads being written into the download folder now.
std::size_t running_downloads();

// Cancels every download; what they wrote so far goes. `done` runs once the
// engine has ended them all (or after a few seconds at most).
void cancel_downloads(std::function<void()> done);

// For the end of the session: cancels every download and removes the files
// they were writing at once, without waiting for the engine. Finished files
// stay.
void abandon_downloads();

}  // namespace shell
