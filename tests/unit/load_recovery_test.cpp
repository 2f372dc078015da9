/*
 * Checks what happens after a page fails to load or its process ends: which errors get a failure
 * page, how long to wait before a retry, what the page says and when reloading stops. Most rules
 * are plain functions run over tables. CrashGuard is the exception: it remembers earlier ends, so
 * its cases form one sequence and their order matters. The failure page is built both from a small
 * template in the test and from the real one on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/load_recovery.h"

namespace {

using namespace std::chrono_literals;

TEST(LoadRecovery, OnlyRealFailuresGetTheFailurePage)
{
    struct Case {
        shell::LoadError error;
        bool shows;
    };
    // Domain and code decide together: policy error 102 is hidden, while its neighbours 101 and
    // 103 are shown. An error that nothing recognises, even one with an empty domain, gets the
    // page, so that a failure is not passed over in silence.
    const Case cases[] = {
        {{"WebKitNetworkError", 302}, false},  // cancelled (a new load, Stop)
        {{"WebKitPolicyError", 102}, false},   // turned into a download
        {{"WebKitPluginError", 204}, false},
        {{"g-io-error-quark", 19}, false},     // cancelled
        {{"WebKitNetworkError", 300}, true},   // transport
        {{"WebKitNetworkError", 399}, true},
        {{"WebKitPolicyError", 101}, true},    // cannot show the address
        {{"WebKitPolicyError", 103}, true},    // restricted port
        {{"g-resolver-error-quark", 0}, true}, // name not found
        {{"g-io-error-quark", 39}, true},      // connection refused
        {{"g-io-error-quark", 24}, true},      // timed out
        {{"", 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::shows_failure_page(c.error), c.shows) << c.error.domain << " " << c.error.code;
}

TEST(LoadRecovery, RetriesGrowThenStayAtThirtySeconds)
{
    // Attempts count from zero, so the first retry waits one second.
    const std::chrono::seconds expected[] = {1s, 2s, 4s, 8s, 15s, 30s, 30s, 30s};
    for (unsigned attempt = 0; attempt < std::size(expected); ++attempt)
        EXPECT_EQ(shell::retry_delay(attempt), expected[attempt]) << attempt;
    // Far past the table: the delay must stay at its cap however long the failure lasts, without
    // overflowing or reading out of range.
    EXPECT_EQ(shell::retry_delay(1'000'000), 30s);

    EXPECT_TRUE(shell::retries_by_itself(shell::FailureKind::Network));
    EXPECT_TRUE(shell::retries_by_itself(shell::FailureKind::Tls));
    EXPECT_FALSE(shell::retries_by_itself(shell::FailureKind::Crash));
    EXPECT_FALSE(shell::retries_by_itself(shell::FailureKind::Insecure));
}

TEST(LoadRecovery, OnlyAnOfflineComputerIsAskedToCheckItsConnection)
{
    struct Case {
        bool network_available;
        shell::FailureKind kind;
        bool mentions_connection;
    };
    const Case cases[] = {
        {false, shell::FailureKind::Offline, true},
        {true, shell::FailureKind::Network, false},
    };
    // Both kinds retry by themselves and differ in what they tell the user. The text mentions
    // either the internet connection or the host, never both, so an online user is not sent to
    // look for a fault at home.
    for (const Case& c : cases) {
        const shell::FailureKind kind = shell::network_failure_kind(c.network_available);
        EXPECT_EQ(kind, c.kind);
        EXPECT_TRUE(shell::retries_by_itself(kind));
        const shell::FailureTexts texts = shell::failure_texts(kind, "https://app.tovane.com/dashboard");
        const std::string all = texts.headline + " " + texts.explanation;
        EXPECT_EQ(all.find("connected to the internet") != std::string::npos, c.mentions_connection) << all;
        EXPECT_EQ(all.find("app.tovane.com") != std::string::npos, !c.mentions_connection) << all;
    }
}

TEST(LoadRecovery, HeadlinesPerKind)
{
    struct Case {
        shell::FailureKind kind;
        const char* uri;
        const char* headline;
    };
    const Case cases[] = {
        {shell::FailureKind::Offline, "https://app.tovane.com/dashboard", "Tovane can't reach the service…"},
        {shell::FailureKind::Network, "https://app.tovane.com/dashboard", "The service isn't answering"},
        {shell::FailureKind::Tls, "https://app.tovane.com/dashboard", "The connection to app.tovane.com is not secure"},
        {shell::FailureKind::Insecure, "http://id.example.com/login", "The address id.example.com is not secure"},
        {shell::FailureKind::Tls, "https://127.0.0.1:48443/x?y", "The connection to 127.0.0.1 is not secure"},
        {shell::FailureKind::Tls, "not a uri", "The connection to the service is not secure"},
        {shell::FailureKind::Crash, "https://app.tovane.com/dashboard", "The page stopped unexpectedly"},
    };
    for (const Case& c : cases) {
        const shell::FailureTexts texts = shell::failure_texts(c.kind, c.uri);
        EXPECT_EQ(texts.headline, c.headline);
        EXPECT_FALSE(texts.explanation.empty());
    }
}

TEST(LoadRecovery, EscapesEveryMarkupCharacter)
{
    EXPECT_EQ(shell::html_escape("plain text…"), "plain text…");
    EXPECT_EQ(shell::html_escape("<script>alert('x' & \"y\")</script>"),
              "&lt;script&gt;alert(&#39;x&#39; &amp; &quot;y&quot;)&lt;/script&gt;");
    // Text that already looks escaped is escaped again. The function takes its input as plain
    // text, so the user sees exactly the characters that were passed in.
    EXPECT_EQ(shell::html_escape("&amp;"), "&amp;amp;");
}

TEST(LoadRecovery, FillsTheTemplateOnceWithEscapedText)
{
    // Besides the five known fields, the template holds an unknown one and an opening without an
    // end; both must come out unchanged.
    const std::string_view tmpl = "<h1>{{headline}}</h1><p>{{explanation}}</p><small>{{reason}}</small>"
                                  "<b data-retry=\"{{retry}}\" data-address=\"{{address}}\"></b>{{unknown}} {{";
    // The reason contains a field of its own. Filling must go through the template once and not
    // look again at inserted text, or the headline would appear inside the reason.
    const std::string page = shell::fill_failure_page(tmpl, shell::FailureKind::Tls,
                                                      "https://a<b>.example/", "<img src=x> {{headline}}", 4s);
    // The reason is text: its markup is escaped and its braces are not a field.
    EXPECT_NE(page.find("<small>&lt;img src=x&gt; {{headline}}</small>"), std::string::npos) << page;
    EXPECT_NE(page.find("data-retry=\"4\""), std::string::npos) << page;
    EXPECT_NE(page.find("data-address=\"https://a&lt;b&gt;.example/\""), std::string::npos) << page;
    EXPECT_NE(page.find("{{unknown}} {{"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos);

    // Without a delay the retry attribute stays but is empty, which differs from a delay of zero
    // seconds.
    const std::string crash = shell::fill_failure_page(tmpl, shell::FailureKind::Crash, "https://x/", "", std::nullopt);
    EXPECT_NE(crash.find("<h1>The page stopped unexpectedly</h1>"), std::string::npos) << crash;
    EXPECT_NE(crash.find("data-retry=\"\""), std::string::npos) << crash;
}

TEST(LoadRecovery, FailurePageTemplateHasEveryField)
{
    // The macro holds the path of the real template, so an edit to that page that drops a field
    // fails here.
    std::ifstream file(SPLASH_FAILURE_HTML);
    ASSERT_TRUE(file) << SPLASH_FAILURE_HTML;
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string tmpl = buffer.str();
    for (const char* field : {"{{address}}", "{{headline}}", "{{explanation}}", "{{reason}}", "{{retry}}"})
        EXPECT_NE(tmpl.find(field), std::string::npos) << field;
    const std::string page =
        shell::fill_failure_page(tmpl, shell::FailureKind::Network, "https://app.tovane.com/", "Connection refused", 1s);
    // Unknown fields are left as they stand, so any braces still in the page would be a field in
    // the template that nothing fills.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_NE(page.find("Try again"), std::string::npos);
}

TEST(LoadRecovery, SecondEndWithinAMinuteShowsTheFailurePageAndItsOwnEndStops)
{
    using Action = shell::CrashGuard::Action;
    struct Case {
        std::chrono::seconds at;
        bool showing_failure_page;
        Action action;
    };
    // Times since the first end.
    const Case cases[] = {
        {0s, false, Action::Reload},
        {59s, false, Action::ShowFailurePage},
        {70s, true, Action::StopAndTell},  // the failure page's own process, 11 s later
        {75s, true, Action::StopAndTell},  // and again after Try again
        {136s, true, Action::Reload},      // 61 s later: a failure page for the network retries
        {300s, false, Action::Reload},
        {330s, false, Action::ShowFailurePage},
    };
    // One guard serves all the cases. Each end is measured from the one before it, not from the
    // first: 136 s is 61 s after 75 s and so reloads, while 330 s is 30 s after 300 s and shows
    // the failure page.
    shell::CrashGuard guard;
    // Starting 1000 s past the clock's zero keeps a zero time point from passing for an end within
    // the last minute.
    const auto start = shell::CrashGuard::Clock::time_point{} + 1000s;
    for (const Case& c : cases)
        EXPECT_EQ(guard.on_process_ended(start + c.at, c.showing_failure_page), c.action) << c.at.count();
}

TEST(LoadRecovery, MemoryLimitIsAQuarterOfTheMachineWithinBounds)
{
    constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
    struct Case {
        std::uint64_t physical;
        unsigned limit_mb;
    };
    // Between the bounds it is a plain quarter: 10 GiB gives 2560 MB. A quarter of 2 GiB would be
    // 512 and is raised to 1024, and a quarter of 24 GiB would be 6144 and is cut to 3072. A size
    // of zero gets the lower bound, not a limit of zero.
    const Case cases[] = {
        {0, 1024}, {2 * GiB, 1024}, {4 * GiB, 1024}, {8 * GiB, 2048},
        {10 * GiB, 2560}, {12 * GiB, 3072}, {24 * GiB, 3072}, {1024 * GiB, 3072},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::web_process_memory_limit_mb(c.physical), c.limit_mb) << c.physical;
}

}  // namespace
