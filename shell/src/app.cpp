// The backend-neutral part of App; run() belongs to the backend.

#include <cstdio>
#include <cstdlib>

#include "app_state.h"

namespace shell {

App::App(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted in this file, where State is complete, because a
// unique_ptr<State> cannot delete an incomplete type.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

App App::with_default_services()
{
    auto state = std::make_unique<State>();
    state->services = {Service::App,    Service::Event, Service::Path, Service::Resource, Service::Window,
                       Service::Webview, Service::Image, Service::Menu, Service::Tray};
    return App(std::move(state));
}

App& App::setup(SetupHook hook)
{
    state_->setup = std::move(hook);
    return *this;
}

void App::State::call_setup(AppHandle& app) const
{
    if (!setup) return;
    Result<> outcome = setup(app);
    // fail_start_up exits with status 101, so this function returns only when the hook succeeded
    // or none was set.
    if (!outcome) fail_start_up("Failed to setup app", outcome.error());
}

void fail_start_up(std::string_view message, const Error& error)
{
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(),
                 error.description().c_str());
    std::fflush(stderr);
    std::exit(101);
}

}  // namespace shell
