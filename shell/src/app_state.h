#pragma once

#include "shell/app.h"

namespace shell {

struct App::State {
    SetupHook setup;

    // Calls the start-up hook, if any. An error from it ends the process.
    void call_setup(AppHandle& app) const;
};

}  // namespace shell
