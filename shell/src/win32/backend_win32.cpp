// Windows backend of the application shell.
//
// The web view engine there is WebView2, whose SDK is not part of this build:
// the shell starts, calls the start-up hook, and every window fails to build
// with an error that says so. Everything else about the Windows program (entry,
// subsystem, resources, the program's own code) is built for real.

#include <string>
#include <utility>

#include "../app_state.h"

namespace shell {

class AppHandle {
public:
    AppHandle(AppDescription description, ServiceSet) : description_(std::move(description)) {}
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    const AppDescription& description() const noexcept { return description_; }

private:
    AppDescription description_;
};

Result<> App::run(AppDescription description)
{
    AppHandle handle(std::move(description), state_->services);
    state_->call_setup(handle);
    // The event loop ends with the last window, and no window can be built.
    return Result<>::success();
}

Result<> trust_certificate_for_url_host(AppHandle&, const std::string&, const std::string&)
{
    return make_error("this build has no web view engine to trust a certificate in");
}

Result<> WindowBuilder::build()
{
    return make_error("cannot create window \"" + label_ +
                      "\": this build has no WebView2 web view engine binding");
}

}  // namespace shell
