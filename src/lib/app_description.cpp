/*
 * Gathers the program's fixed identity, icons, local assets and permissions into one
 * AppDescription. Parsing the version is the one step whose failure is passed back to the caller.
 */
#include "build_settings.h"
#include "local_assets.h"
#include "permission_grant_data.h"
#include "tovane.h"
#include "window_icon.h"

namespace tovane {

shell::Result<shell::AppDescription> build_app_description()
{
    shell::Result<shell::SemVer> version = shell::SemVer::parse(APP_VERSION);
    if (!version) return std::move(version).take_error();

    shell::AppDescription description;
    description.product_name = "Tovane";
    description.version = version.value();
    description.identifier = std::string(APP_IDENTIFIER);
    description.authors = "Tovane";
    description.description = "Tovane desktop app for Windows";
    description.package_name = "tovane-desktop";
    description.icon_paths = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                              "icons/icon.ico"};
    // Width and height must match the pixel array: 32 * 32 * 4 = 4096 bytes.
    description.window_icon = {32, 32, WINDOW_ICON_RGBA};
    description.assets = ASSETS;
    description.permissions = PERMISSION_GRANT;
    return description;
}

}  // namespace tovane
