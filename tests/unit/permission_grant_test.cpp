/*
 * Pins down which operations the application's permission grant holds and how a grant answers a
 * caller. One test counts the constant grant's entries, and the next checks that the application
 * description points at that same data. The last two ask allows() about combinations of window,
 * webview, local or remote content and operation, first on the real grant and then on a small one
 * built in the test.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "permission_grant_data.h"
#include "tovane.h"

namespace {

using shell::Caller;
using tovane::PERMISSION_GRANT;

TEST(PermissionGrant, HoldsTheDefaultOperationsOfTheNineServices)
{
    std::map<std::string, int> per_service;
    std::set<std::string_view> distinct;
    for (std::string_view operation : PERMISSION_GRANT.operations) {
        // Without a colon, find gives npos and substr(0, npos) would count the whole text as a
        // service of its own, so the test stops here instead.
        const auto colon = operation.find(':');
        ASSERT_NE(colon, std::string_view::npos) << operation;
        ++per_service[std::string(operation.substr(0, colon))];
        distinct.insert(operation);
    }
    // These counts add up to the 92 checked below, so adding or removing an operation means
    // changing both its service's count and the total.
    const std::map<std::string, int> expected = {
        {"app", 8},  {"event", 4}, {"image", 5},    {"menu", 22},   {"path", 8},
        {"resource", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
    };
    EXPECT_EQ(per_service, expected);
    EXPECT_EQ(PERMISSION_GRANT.operations.size(), 92u);
    EXPECT_EQ(distinct.size(), 92u) << "an operation is listed twice";

    ASSERT_EQ(PERMISSION_GRANT.windows.size(), 1u);
    EXPECT_EQ(PERMISSION_GRANT.windows[0], "main");
    EXPECT_TRUE(PERMISSION_GRANT.webviews.empty());
}

TEST(PermissionGrant, IsTheOneTheApplicationDescriptionCarries)
{
    shell::Result<shell::AppDescription> description = tovane::build_app_description();
    ASSERT_TRUE(description) << description.error().description();
    const shell::PermissionGrant& attached = description.value().permissions;
    // Addresses are compared, not texts: an equal copy of the lists stored elsewhere would fail.
    EXPECT_EQ(attached.operations.data(), PERMISSION_GRANT.operations.data());
    EXPECT_EQ(attached.operations.size(), PERMISSION_GRANT.operations.size());
    EXPECT_EQ(attached.windows.data(), PERMISSION_GRANT.windows.data());
}

struct Decision {
    std::string_view window;
    bool local;
    std::string_view operation;
    bool allowed;
};

TEST(PermissionGrant, AllowsOnlyGrantedOperationsOfLocalContentInTheMainWindow)
{
    const Decision table[] = {
        {"main", true, "app:name", true},
        {"main", true, "app:version", true},
        {"main", true, "window:toggle_maximize", true},
        {"main", true, "tray:set_show_menu_on_left_click", true},
        // Remote content: nothing, not even reads.
        {"main", false, "app:name", false},
        {"main", false, "window:is_maximized", false},
        {"main", false, "window:toggle_maximize", false},
        // Other windows: nothing. Labels match exactly.
        {"other", true, "app:name", false},
        {"Main", true, "app:name", false},
        {"main ", true, "app:name", false},
        {"mainx", true, "app:name", false},
        {"", true, "app:name", false},
        // Operations outside the grant, unknown or malformed identifiers.
        {"main", true, "window:set_title", false},
        {"main", true, "window:close", false},
        {"main", true, "app:", false},
        {"main", true, "app", false},
        {"main", true, "app:name ", false},
        {"main", true, "APP:NAME", false},
        {"main", true, "", false},
        {"other", false, "window:set_title", false},
    };
    for (const Decision& d : table) {
        // The window's label doubles as the webview's label. The grant names no webviews, so the
        // allowed rows also show that an empty webview list leaves the webview unrestricted.
        const Caller caller{d.window, d.window, d.local};
        EXPECT_EQ(PERMISSION_GRANT.allows(caller, d.operation), d.allowed)
            << "window '" << d.window << "', " << (d.local ? "local" : "remote") << ", " << d.operation;
    }
}

TEST(PermissionGrant, NamedWebviewsNarrowTheMatchedWindows)
{
    constexpr std::string_view windows[] = {"main"};
    constexpr std::string_view webviews[] = {"content"};
    constexpr std::string_view operations[] = {"app:name"};
    const shell::PermissionGrant narrowed{windows, webviews, operations};

    // Once webviews are named, both labels must match: content in main passes, while main in main
    // and content in other each miss one list.
    EXPECT_TRUE(narrowed.allows({"main", "content", true}, "app:name"));
    EXPECT_FALSE(narrowed.allows({"main", "main", true}, "app:name"));
    EXPECT_FALSE(narrowed.allows({"other", "content", true}, "app:name"));
    // A grant that was never filled in refuses even local content.
    EXPECT_FALSE(shell::PermissionGrant{}.allows({"main", "main", true}, "app:name"));
}

}  // namespace
