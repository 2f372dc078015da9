#pragma once

// The web process sandbox of the one web context (sandbox.cpp decides).

#include <webkit2/webkit2.h>

#include "app_handle.h"

namespace shell {

// Turns the engine's sandbox on for every web process of `context`, or, where
// it can't start here, leaves it off and queues the notice that says why.
// Must run before the context starts its first web process.
void install_sandbox(AppHandle& app, WebKitWebContext* context);

}  // namespace shell
