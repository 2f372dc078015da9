/*
 * Pins the app's fixed description and its dashboard address, so a change to either has to be made
 * here as well.
 */
#include <gtest/gtest.h>

#include "build_settings.h"
#include "offline_banner_script.h"
#include "tovane.h"

namespace {

TEST(AppDescription, CarriesTheFixedIdentity)
{
    shell::Result<shell::AppDescription> built = tovane::build_app_description();
    // Stops the test when building failed, before `value()` is read from a result that holds an
    // error.
    ASSERT_TRUE(built) << built.error().description();
    const shell::AppDescription& description = built.value();

    EXPECT_EQ(description.product_name, "Tovane");
    EXPECT_EQ(description.version, (shell::SemVer{0, 1, 0}));
    EXPECT_EQ(description.version.to_string(), "0.1.0");
    EXPECT_EQ(description.identifier, "com.tovane.desktop");
    EXPECT_EQ(description.authors, "Tovane");
    EXPECT_EQ(description.description, "Tovane desktop app for Windows");
    EXPECT_EQ(description.package_name, "tovane-desktop");
    const std::array<std::string_view, 5> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"};
    // The array comparison fixes the order of the icons as well as their names.
    EXPECT_EQ(description.icon_paths, icons);
    EXPECT_EQ(description.window_icon.width, 32u);
    EXPECT_EQ(description.window_icon.height, 32u);
    // Four bytes for each pixel: 32 × 32 × 4 = 4096.
    EXPECT_EQ(description.window_icon.rgba.size(), 4096u);
}

// Only the scheme and the path are checked, so the host may change freely.
TEST(AppDescription, DashboardAddressIsAnHttpsDashboardPage)
{
    shell::Result<shell::Url> url = shell::Url::parse(tovane::DASHBOARD_URL);
    ASSERT_TRUE(url) << url.error().description();
    EXPECT_EQ(url.value().scheme(), "https");
    EXPECT_EQ(url.value().path(), "/dashboard");
}

}  // namespace
