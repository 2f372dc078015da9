#include "shell/new_windows.h"

#include <gtest/gtest.h>

namespace {

using shell::new_windows::Destination;
using shell::new_windows::Request;
using shell::new_windows::route;

TEST(NewWindow, LinksGoToTheBrowserForWebAndMailAddressesOnly)
{
    struct Case {
        const char* uri;
        Destination expected;
    };
    const Case cases[] = {
        {"https://help.tovane.com/articles/42", Destination::Browser},
        {"HTTPS://help.tovane.com/", Destination::Browser},
        {"http://example.com/a?b=c#d", Destination::Browser},
        {"mailto:support@tovane.com?subject=Hello", Destination::Browser},
        {"https:///no-host", Destination::Refused},
        {"https://exa mple.com/", Destination::Refused},
        {"https://example.com/\n--help", Destination::Refused},
        {"file:///etc/passwd", Destination::Refused},
        {"ftp://example.com/file", Destination::Refused},
        {"javascript:alert(1)", Destination::Refused},
        {"data:text/html,<b>hi</b>", Destination::Refused},
        {"blob:https://app.tovane.com/1234", Destination::Refused},
        {"app://localhost/index.html", Destination::Refused},
        {"ssh://host", Destination::Refused},
        {"vscode://file/etc/passwd", Destination::Refused},
        {"about:blank", Destination::Refused},
        {"mailto:", Destination::Refused},
        {"", Destination::Refused},
        {"-https://example.com/", Destination::Refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(route(Request::Link, c.uri, true), c.expected) << c.uri;
        // A script "clicking" a link is not the user.
        EXPECT_EQ(route(Request::Link, c.uri, false), Destination::Refused) << c.uri;
    }
}

TEST(NewWindow, ScriptedPopUpsStayInTheApplicationForPageAddressesOnly)
{
    struct Case {
        const char* uri;
        Destination expected;
    };
    const Case cases[] = {
        {"https://login.example.com/authorize?client=1", Destination::Popup},
        {"http://127.0.0.1:8080/callback", Destination::Popup},
        {"about:blank", Destination::Popup},
        {"", Destination::Popup},
        {"blob:https://app.tovane.com/5f1c", Destination::Popup},
        {"mailto:someone@example.com", Destination::Refused},
        {"file:///home/ann/.ssh/id_ed25519", Destination::Refused},
        {"javascript:opener.location='x'", Destination::Refused},
        {"data:text/html,hi", Destination::Refused},
        {"vscode://file/etc/passwd", Destination::Refused},
        // The local origin's pages carry the bridge, which is main's alone.
        {"app://localhost/index.html", Destination::Refused},
        {"APP://localhost/index.html", Destination::Refused},
    };
    for (const Case& c : cases) EXPECT_EQ(route(Request::Script, c.uri, true), c.expected) << c.uri;
}

TEST(NewWindow, PopUpsNeverShowTheLocalOrigin)
{
    EXPECT_FALSE(shell::new_windows::popup_may_show("app://localhost/bridge.html"));
    EXPECT_FALSE(shell::new_windows::popup_may_show("App://localhost/"));
    EXPECT_TRUE(shell::new_windows::popup_may_show("https://login.example.com/"));
    EXPECT_TRUE(shell::new_windows::popup_may_show("about:blank"));
}

TEST(NewWindow, SchemeIsLowerCaseAndWellFormed)
{
    EXPECT_EQ(shell::new_windows::scheme_of("HTTPS://x"), "https");
    EXPECT_EQ(shell::new_windows::scheme_of("mailto:a@b"), "mailto");
    EXPECT_EQ(shell::new_windows::scheme_of("web+app:x"), "web+app");
    EXPECT_EQ(shell::new_windows::scheme_of("/relative:path"), "");
    EXPECT_EQ(shell::new_windows::scheme_of("1http://x"), "");
    EXPECT_EQ(shell::new_windows::scheme_of("no scheme"), "");
    EXPECT_EQ(shell::new_windows::scheme_of("ht tp://x"), "");
}

}  // namespace

TEST(NewWindow, AWindowNeverShowsAFileOfThisComputer)
{
    struct Case {
        const char* uri;
        bool shown;
    };
    const Case cases[] = {
        {"file:///home/user/report.pdf", false},
        {"FILE:///etc/passwd", false},
        {"file://host/share/x", false},
        {"https://app.tovane.com/dashboard", true},
        {"about:blank", true},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::new_windows::window_may_show(c.uri), c.shown) << c.uri;
}
