// The backend-neutral part of App; run() belongs to the backend.

#include <cstdio>
#include <cstdlib>

#include "app_state.h"

namespace shell {

App::App(std::unique_ptr<State> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

App App::with_default_services()
{
    return App(std::make_unique<State>());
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
    if (!outcome) {
        std::fprintf(stderr, "Failed to setup app: %s\n", outcome.error().description().c_str());
        std::fflush(stderr);
        std::exit(101);
    }
}

}  // namespace shell
