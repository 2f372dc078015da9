/*
 * Builds the description and runs the shell with open_main_window as its set-up hook, ending the
 * process if either step fails.
 */
#include "tovane.h"

namespace tovane {

void run()
{
    shell::Result<shell::AppDescription> description = build_app_description();
    if (!description) shell::fail_start_up("failed to build the application description", description.error());

    // The hook must be set before run, which calls it.
    shell::Result<> outcome =
        shell::App::with_default_services().setup(open_main_window).run(std::move(description).value());
    if (!outcome) shell::fail_start_up("error while running the Tovane desktop app", outcome.error());
}

}  // namespace tovane
