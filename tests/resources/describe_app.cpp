// Writes one field of the program's application description to standard
// output, so that checks written in other languages compare against what the
// program really carries.
//
// usage: describe_app window-icon|version|identifier|icon-paths

#include <cstdio>
#include <string_view>

#include "tovane.h"

int main(int argc, char** argv)
{
    const std::string_view field = argc == 2 ? argv[1] : "";
    shell::Result<shell::AppDescription> built = tovane::build_app_description();
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().description().c_str());
        return 1;
    }
    const shell::AppDescription& description = built.value();
    if (field == "window-icon") {
        const shell::Icon& icon = description.window_icon;
        std::fwrite(icon.rgba.data(), 1, icon.rgba.size(), stdout);
    } else if (field == "version") {
        std::printf("%s\n", description.version.to_string().c_str());
    } else if (field == "identifier") {
        std::printf("%s\n", description.identifier.c_str());
    } else if (field == "icon-paths") {
        for (std::string_view path : description.icon_paths)
            std::printf("%.*s\n", static_cast<int>(path.size()), path.data());
    } else {
        std::fprintf(stderr, "usage: %s window-icon|version|identifier|icon-paths\n", argv[0]);
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
