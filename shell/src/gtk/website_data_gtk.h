#pragma once

// The website-data folders, checked before the engine opens them
// (website_data.h).

#include <string>
#include <vector>

#include "app_handle.h"

namespace shell {

// Makes the data and cache folders usable: creates them, checks that the data
// folder takes writes, and sets a cookie store that is not a whole database
// aside (moved, never deleted). Returns what the user should be told.
std::vector<std::string> prepare_website_data(const std::string& data_dir, const std::string& cache_dir);

// The folders for `identifier`, with prepare_website_data() started on them
// on a worker thread.
WebsiteFolders check_website_folders(const std::string& identifier);

// Tells the user in `window` when the data folder's disk runs low: checked
// when the window gains focus, and on a key or click at most every few
// minutes.
void install_disk_watch(ShellWindow& window);

// Shows what the user should be told (what prepare_website_data() found, and
// records of the shell's that could not be read) in small notices over the
// bottom edge of `window`'s page, once.
void show_notices(ShellWindow& window);

}  // namespace shell
