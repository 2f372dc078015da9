#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::navigation::How;
using shell::navigation::Outcome;
using shell::navigation::Request;
using shell::navigation::Size;
using shell::navigation::UserActivation;

constexpr const char* kService = "https://app.tovane.com";
constexpr const char* kDashboard = "https://app.tovane.com/dashboard";

TEST(Navigation, DecidesWhereEachNavigationGoes)
{
    struct Case {
        const char* name;
        const char* current;
        const char* target;
        How how;
        bool activation;
        bool has_handler;
        Outcome expected;
    };
    constexpr auto Click = How::LinkClick;
    constexpr auto NewLink = How::LinkNewWindow;
    constexpr auto Script = How::ScriptNewWindow;
    constexpr auto Other = How::Other;
    const Case cases[] = {
        // The service's own pages.
        {"click within the service", kDashboard, "https://app.tovane.com/settings", Click, true, true, Outcome::Stay},
        {"default port is the same origin", kDashboard, "https://APP.tovane.com:443/x", Click, true, true,
         Outcome::Stay},
        {"_blank within the service", kDashboard, "https://app.tovane.com/report", NewLink, true, true,
         Outcome::NewWindow},
        {"window.open within the service", kDashboard, "https://app.tovane.com/popup", Script, true, false,
         Outcome::NewWindow},
        {"scripted navigation within the service", kDashboard, "https://app.tovane.com/x", Other, false, false,
         Outcome::Stay},
        // Other origins.
        {"click to another site", kDashboard, "https://help.example.com/a", Click, true, true, Outcome::Browser},
        {"click to another port", kDashboard, "https://app.tovane.com:8443/", Click, true, true, Outcome::Browser},
        {"click to another scheme of the host", kDashboard, "http://app.tovane.com/", Click, true, true,
         Outcome::Browser},
        {"_blank to another site", kDashboard, "https://help.example.com/a", NewLink, true, true, Outcome::Browser},
        {"plain http _blank", kDashboard, "http://help.example.com/a", NewLink, true, true, Outcome::Browser},
        {"window.open to a sign-in page", kDashboard, "https://id.example.com/auth", Script, true, false,
         Outcome::NewWindow},
        {"window.open to plain http", kDashboard, "http://id.example.com/auth", Script, true, true,
         Outcome::Browser},
        {"redirect to a sign-in page", kDashboard, "https://id.example.com/auth", Other, false, false,
         Outcome::StayWithBar},
        {"redirect to plain http", kDashboard, "http://id.example.com/auth", Other, false, true,
         Outcome::RefuseInsecure},
        // A click whose script leads the window to plain http: the user asked
        // for it, and only the browser shows it.
        {"clicked script to plain http on the service's host", kDashboard, "http://app.tovane.com/dashboard", Other,
         true, true, Outcome::Browser},
        {"clicked script to plain http elsewhere", kDashboard, "http://help.example.com/a", Other, true, false,
         Outcome::Browser},
        {"unclicked script to plain http", kDashboard, "http://app.tovane.com/dashboard", Other, false, true,
         Outcome::RefuseInsecure},
        {"back from the sign-in page", "https://id.example.com/auth", "https://app.tovane.com/callback", Other,
         false, false, Outcome::Stay},
        {"a click within the sign-in site", "https://id.example.com/auth", "https://id.example.com/forgot", Click,
         true, true, Outcome::StayWithBar},
        {"a click from the sign-in site elsewhere", "https://id.example.com/auth", "https://other.example.com/",
         Click, true, true, Outcome::Browser},
        // Without the user's click or key press.
        {"scripted click to another site", kDashboard, "https://help.example.com/a", Click, false, true,
         Outcome::StayWithBar},
        {"scripted _blank", kDashboard, "https://app.tovane.com/report", NewLink, false, true, Outcome::Refuse},
        {"unasked window.open", kDashboard, "https://app.tovane.com/popup", Script, false, true, Outcome::Refuse},
        {"unasked mailto", kDashboard, "mailto:a@example.com", Other, false, true, Outcome::Refuse},
        {"scripted click on mailto", kDashboard, "mailto:a@example.com", Click, false, true, Outcome::Refuse},
        // Other schemes.
        {"mailto click", kDashboard, "mailto:a@example.com", Click, true, true, Outcome::Handler},
        {"tel _blank", kDashboard, "tel:+4930123", NewLink, true, true, Outcome::Handler},
        {"handled scheme", kDashboard, "zoommtg://join?x=1", Click, true, true, Outcome::Handler},
        {"scheme without a handler", kDashboard, "zoommtg://join?x=1", Click, true, false, Outcome::Refuse},
        {"mailto by script even after a click", kDashboard, "mailto:a@example.com", Other, true, true,
         Outcome::Refuse},
        {"file", kDashboard, "file:///etc/passwd", Click, true, true, Outcome::Refuse},
        {"file in a new window", kDashboard, "file:///etc/passwd", NewLink, true, true, Outcome::Refuse},
        // Generated documents go on to their response (see decide_response).
        {"top-level data", kDashboard, "data:text/html,<h1>x", Other, true, true, Outcome::Stay},
        {"clicked data link", kDashboard, "data:text/csv,a", Click, true, true, Outcome::Stay},
        {"data in a new window", kDashboard, "data:text/html,<h1>x", Script, true, true, Outcome::Refuse},
        {"javascript", kDashboard, "javascript:alert(1)", Click, true, true, Outcome::Refuse},
        {"the local origin", kDashboard, "app://localhost/index.html", Other, true, true, Outcome::Refuse},
        {"the local origin in a new window", kDashboard, "app://localhost/index.html", Script, true, true,
         Outcome::Refuse},
        {"no scheme", kDashboard, "help.example.com", Click, true, true, Outcome::Refuse},
        {"spaces", kDashboard, "mailto:a@example.com -x", Click, true, true, Outcome::Refuse},
        {"control characters", kDashboard, "https://help.example.com/\n", Click, true, true, Outcome::Refuse},
        {"empty", kDashboard, "", Click, true, true, Outcome::Refuse},
        {"a blank pop-up", kDashboard, "about:blank", Script, true, false, Outcome::NewWindow},
        {"a pop-up with no address", kDashboard, "", Script, true, false, Outcome::NewWindow},
        {"an unasked pop-up with no address", kDashboard, "", Script, false, false, Outcome::Refuse},
        {"the service's blob", kDashboard, "blob:https://app.tovane.com/1-2", Other, false, false, Outcome::Stay},
        {"the service's blob on a click", kDashboard, "blob:https://app.tovane.com/1-2", Click, true, false,
         Outcome::Stay},
        {"the sign-in site's own blob", "https://id.example.com/auth", "blob:https://id.example.com/1-2", Click,
         true, false, Outcome::Stay},
        {"another site's blob", kDashboard, "blob:https://evil.example.com/1-2", Other, false, false,
         Outcome::Refuse},
        {"another site's blob on a click", kDashboard, "blob:https://evil.example.com/1-2", Click, true, false,
         Outcome::Refuse},
        {"a blob in a new window", kDashboard, "blob:https://app.tovane.com/1-2", NewLink, true, false,
         Outcome::Refuse},
    };
    for (const Case& c : cases) {
        const Request request{kService, c.current, c.target, c.how, c.activation, c.has_handler, false};
        EXPECT_EQ(shell::navigation::decide(request), c.expected) << c.name;
    }
}

TEST(Navigation, ARedirectToPlainHttpIsRefusedEvenAfterAClick)
{
    Request request{kService, kDashboard, "http://id.example.com/auth", How::Other, true, true, false};
    EXPECT_EQ(shell::navigation::decide(request), Outcome::Browser);
    request.redirect = true;
    EXPECT_EQ(shell::navigation::decide(request), Outcome::RefuseInsecure);
}

// A link with a download attribute saves its target through the downloads,
// clicked or not, when the page may save it: never a document that would
// show in the window, never another site's file.
TEST(Navigation, LinksThatSaveFilesDownload)
{
    struct Case {
        const char* name;
        const char* current;
        const char* target;
        How how;
        bool activation;
        Outcome expected;
    };
    const Case cases[] = {
        {"a generated blob, clicked", kDashboard, "blob:https://app.tovane.com/1-2", How::LinkClick, true,
         Outcome::Download},
        {"a generated blob, by script", kDashboard, "blob:https://app.tovane.com/1-2", How::LinkClick, false,
         Outcome::Download},
        {"a data: file", kDashboard, "data:text/csv,a%2Cb", How::LinkClick, true, Outcome::Download},
        {"a file of the service", kDashboard, "https://app.tovane.com/export", How::LinkClick, false,
         Outcome::Download},
        {"the sign-in site's own blob", "https://id.example.com/auth", "blob:https://id.example.com/1-2",
         How::LinkClick, true, Outcome::Download},
        {"the sign-in site's own file", "https://id.example.com/auth", "https://id.example.com/codes.txt",
         How::LinkClick, true, Outcome::Download},
        // Browsers follow a download link of another origin as a link.
        {"another site's file, clicked", kDashboard, "https://help.example.com/a.pdf", How::LinkClick, true,
         Outcome::Browser},
        {"another site's blob", kDashboard, "blob:https://evil.example.com/1-2", How::LinkClick, true,
         Outcome::Refuse},
        {"a new window is no download", kDashboard, "https://app.tovane.com/export", How::LinkNewWindow, true,
         Outcome::NewWindow},
        {"a local file", kDashboard, "file:///etc/passwd", How::LinkClick, true, Outcome::Refuse},
    };
    for (const Case& c : cases) {
        Request request{kService, c.current, c.target, c.how, c.activation, false, false};
        request.download = true;
        EXPECT_EQ(shell::navigation::decide(request), c.expected) << c.name;
    }
}

TEST(Navigation, GeneratedDocumentsAreSavedNeverShown)
{
    using shell::navigation::Response;
    struct Case {
        const char* uri;
        bool engine_can_show;
        Response expected;
    };
    const Case cases[] = {
        {"blob:https://app.tovane.com/1-2", true, Response::Refuse},
        {"blob:https://app.tovane.com/1-2", false, Response::Save},
        {"data:text/html,<h1>x", true, Response::Refuse},
        {"DATA:text/csv,a", false, Response::Save},
        {"https://app.tovane.com/dashboard", true, Response::Engine},
        {"https://app.tovane.com/export", false, Response::Engine},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::navigation::decide_response(c.uri, c.engine_can_show), c.expected) << c.uri;
}

TEST(Navigation, OnlyMainWithALocalAddressShowsTheLocalOrigin)
{
    constexpr const char* kLocal = "app://localhost";
    const Request main{kLocal, "app://localhost/index.html", "app://localhost/settings.html", How::LinkClick, true,
                       false, true};
    EXPECT_EQ(shell::navigation::decide(main), Outcome::Stay);
    Request popup = main;
    popup.local_allowed = false;
    EXPECT_EQ(shell::navigation::decide(popup), Outcome::Refuse);
    Request new_window = main;
    new_window.how = How::LinkNewWindow;
    EXPECT_EQ(shell::navigation::decide(new_window), Outcome::Refuse);
}

TEST(Navigation, OnlyHandOffsAndNewWindowsUseTheActivation)
{
    for (Outcome outcome : {Outcome::NewWindow, Outcome::Browser, Outcome::Handler})
        EXPECT_TRUE(shell::navigation::consumes_activation(outcome));
    for (Outcome outcome :
         {Outcome::Stay, Outcome::StayWithBar, Outcome::Refuse, Outcome::RefuseInsecure, Outcome::Download})
        EXPECT_FALSE(shell::navigation::consumes_activation(outcome));
}

TEST(Navigation, OriginsHostsAndTheBar)
{
    struct Case {
        const char* uri;
        const char* origin;
        const char* host;
        bool off_service;
    };
    const Case cases[] = {
        {kDashboard, kService, "app.tovane.com", false},
        {"https://App.Tovane.com:443/a?b#c", kService, "app.tovane.com", false},
        {"https://app.tovane.com:8443/", "https://app.tovane.com:8443", "app.tovane.com:8443", true},
        {"http://app.tovane.com/", "http://app.tovane.com", "app.tovane.com", true},
        {"https://id.example.com/auth", "https://id.example.com", "id.example.com", true},
        {"about:blank", "", "", false},
        {"", "", "", false},
        {"mailto:a@example.com", "", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::navigation::origin_of(c.uri), c.origin) << c.uri;
        EXPECT_EQ(shell::navigation::host_of(c.uri), c.host) << c.uri;
        EXPECT_EQ(shell::navigation::off_service(kService, c.uri), c.off_service) << c.uri;
    }
}

TEST(Navigation, ActivationAllowsOneUseWithinFiveSeconds)
{
    using namespace std::chrono_literals;
    const UserActivation::Clock::time_point start{};
    UserActivation activation;
    EXPECT_FALSE(activation.pending(start));
    EXPECT_FALSE(activation.consume(start));

    activation.note_input(start);
    EXPECT_TRUE(activation.pending(start + 5s));
    EXPECT_TRUE(activation.consume(start + 4900ms));
    EXPECT_FALSE(activation.consume(start + 4950ms)) << "the first use consumes it";

    activation.note_input(start + 10s);
    EXPECT_FALSE(activation.consume(start + 15001ms)) << "expired";

    activation.note_input(start + 20s);
    activation.note_input(start + 24s);
    EXPECT_TRUE(activation.consume(start + 28s)) << "a later input starts the five seconds again";
}

TEST(Navigation, PopupSizeIsWhatThePageAsksWithinTheWorkArea)
{
    struct Case {
        Size asked;
        Size work_area;
        Size expected;
    };
    const Case cases[] = {
        {{0, 0}, {1920, 1170}, {800, 600}},
        {{420, 520}, {1920, 1170}, {420, 520}},
        {{200, 200}, {1920, 1170}, {400, 300}},
        {{5000, 4000}, {1920, 1170}, {1920, 1170}},
        {{500, 0}, {1920, 1170}, {500, 600}},
        {{0, 0}, {640, 480}, {640, 480}},
        {{0, 0}, {300, 200}, {300, 200}},
        {{700, 700}, {0, 0}, {700, 700}},
    };
    for (const Case& c : cases) {
        const Size size = shell::navigation::popup_size(c.asked, c.work_area);
        EXPECT_EQ(size, c.expected) << c.asked.width << "x" << c.asked.height << " in " << c.work_area.width << "x"
                                    << c.work_area.height;
    }
}

}  // namespace
