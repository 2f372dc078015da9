#include <cstdio>
#include <cstdlib>

#include "tovane.h"

namespace tovane {

namespace {

[[noreturn]] void fail(const char* message, const shell::Error& error)
{
    std::fprintf(stderr, "%s: %s\n", message, error.description().c_str());
    std::exit(101);
}

}  // namespace

void run()
{
    shell::Result<shell::AppDescription> description = build_app_description();
    if (!description) fail("failed to build the application description", description.error());

    shell::Result<> outcome =
        shell::App::with_default_services().setup(open_main_window).run(std::move(description).value());
    if (!outcome) fail("error while running the Tovane desktop app", outcome.error());
}

}  // namespace tovane
