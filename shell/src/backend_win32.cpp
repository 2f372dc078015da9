// Windows backend of the application shell.
//
// The web view engine there is WebView2, whose SDK is not part of this build:
// the shell starts, calls the start-up hook, and every window fails to build
// with an error that says so. Everything else about the Windows program (entry,
// subsystem, resources, the program's own code) is built for real.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "shell/app.h"

namespace shell {

class AppHandle {
public:
    explicit AppHandle(AppDescription description) : description_(std::move(description)) {}
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    const AppDescription& description() const noexcept { return description_; }

private:
    AppDescription description_;
};

struct App::State {
    SetupHook setup;
};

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

Result<> App::run(AppDescription description)
{
    AppHandle handle(std::move(description));
    if (state_->setup) {
        Result<> setup = state_->setup(handle);
        if (!setup) {
            std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().description().c_str());
            std::fflush(stderr);
            std::exit(101);
        }
    }
    // The event loop ends with the last window, and no window can be built.
    return Result<>::success();
}

Result<> WindowBuilder::build()
{
    return make_error("cannot create window \"" + label_ +
                      "\": this build has no WebView2 web view engine binding");
}

}  // namespace shell
