#pragma once

#include "shell/app.h"

namespace shell {

struct App::State {
    SetupHook setup;
    // What the bridge offers pages.
    ServiceSet services;

    // Calls the start-up hook, if any. An error from it ends the process.
    void call_setup(AppHandle& app) const;
};

// Accepts `pem` for the host of `url` in the web views of `app` (backend).
Result<> trust_certificate_for_url_host(AppHandle& app, const std::string& url, const std::string& pem);

}  // namespace shell
