#pragma once

// The website-data folders, checked before the engine opens them
// (website_data.cpp).

#include <string>
#include <vector>

#include "app_handle.h"

namespace shell {

// Makes the data and cache folders usable: creates them, checks that the data
// folder takes writes, and sets a cookie store that is not a database aside
// (renamed, never deleted). Returns what the user should be told.
std::vector<std::string> prepare_website_data(const std::string& data_dir, const std::string& cache_dir);

// Shows, once per run, what prepare_website_data() found, in a small notice
// over the bottom edge of `window`'s page.
void show_website_data_notices(ShellWindow& window);

}  // namespace shell
