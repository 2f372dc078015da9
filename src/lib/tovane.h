#pragma once

#include <string_view>

#include "shell/app.h"

namespace tovane {

// Starts the program; returns when the last window has closed. Fatal start-up
// failures end the process with exit status 101.
void run();

shell::Result<> open_main_window(shell::AppHandle& app);

shell::Result<shell::AppDescription> build_app_description();

}  // namespace tovane
