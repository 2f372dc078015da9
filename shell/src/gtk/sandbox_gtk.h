#pragma once

// The web process sandbox of the one web context (sandbox.cpp decides).

#include <webkit2/webkit2.h>

#include <future>

#include "shell/sandbox.h"

namespace shell {

class AppHandle;

// Whether the sandbox can start here, found on a worker while GTK starts: the
// launcher and the bus proxy are there, namespaces may be made, and one run of
// the launcher with the engine's options, the proxy inside, succeeds.
std::future<SandboxDecision> check_sandbox();

// Turns the engine's sandbox on for every web process of `context`, or, where
// it can't start here, leaves it off and queues the notice that says why.
// Must run before the context starts its first web process.
void install_sandbox(AppHandle& app, WebKitWebContext* context, const SandboxDecision& decision);

}  // namespace shell
