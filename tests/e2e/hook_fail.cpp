// A shell application whose start-up hook opens a window and then fails: the
// shell must end the process with its fatal message and leave no window.

#include "shell/app.h"

int main()
{
    shell::AppDescription description;
    description.product_name = "Hook test";
    description.identifier = "org.example.hooktest";
    shell::Result<> outcome = shell::App::with_default_services()
                                  .setup([](shell::AppHandle& app) -> shell::Result<> {
                                      shell::Result<> window =
                                          shell::WindowBuilder(app, "main", shell::WebviewUrl::app("/"))
                                              .title("Tovane")
                                              .build();
                                      if (!window) return window;
                                      return shell::make_error("the test hook refused to start");
                                  })
                                  .run(std::move(description));
    return outcome ? 0 : 1;
}
