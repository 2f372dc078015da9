/*
 * Checks the two parsers that turn text into values, SemVer and Url, against tables of accepted
 * and refused input. Both return a Result, so the loops look at ok() first and read the value or
 * the error only on the matching side.
 */
#include <gtest/gtest.h>

#include "shell/app_description.h"
#include "shell/url.h"

namespace {

TEST(SemVer, ParsesOnlyPlainReleaseVersions)
{
    struct Case {
        const char* text;
        bool valid;
        shell::SemVer expected;
    };
    // Exactly three numbers without leading zeros pass. The last row has three parts too, but its
    // final number is too large to store.
    const Case cases[] = {
        {"0.1.0", true, {0, 1, 0}},
        {"10.20.30", true, {10, 20, 30}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"01.2.3", false, {}},
        {"1.2.3-beta", false, {}},
        {"1.2.3+build", false, {}},
        {"1..3", false, {}},
        {"", false, {}},
        {"a.b.c", false, {}},
        {"1.2.99999999999999999999", false, {}},
    };
    for (const Case& c : cases) {
        shell::Result<shell::SemVer> parsed = shell::SemVer::parse(c.text);
        EXPECT_EQ(parsed.ok(), c.valid) << c.text;
        // Rows marked invalid have no value worth comparing; a wrongly accepted text is already
        // reported by the check above.
        if (parsed && c.valid) {
            EXPECT_EQ(parsed.value(), c.expected) << c.text;
        }
        if (!parsed) {
            EXPECT_NE(parsed.error().description().find(c.text), std::string::npos);
        }
    }
}

TEST(Url, AcceptsAbsoluteUrlsOnly)
{
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    };
    // A port of -1 means the URL names none. Refused are a relative path, a port above 65535,
    // brackets around something other than an IP address, a broken percent escape, a missing host
    // and empty text.
    const Case cases[] = {
        {"https://app.tovane.com/dashboard", true, "app.tovane.com", -1},
        {"https://127.0.0.1:48443/dashboard", true, "127.0.0.1", 48443},
        {"/dashboard", false, "", 0},
        {"https://app.tovane.com:99999/dashboard", false, "", 0},
        {"https://[app.tovane.com]/dashboard", false, "", 0},
        {"https://app.tovane.com/dash%zzboard", false, "", 0},
        {"https://", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        shell::Result<shell::Url> url = shell::Url::parse(c.text);
        EXPECT_EQ(url.ok(), c.valid) << c.text;
        if (url && c.valid) {
            EXPECT_EQ(url.value().host(), c.host);
            EXPECT_EQ(url.value().port(), c.port);
        }
        if (!url) {
            EXPECT_FALSE(url.error().description().empty()) << c.text;
        }
    }
}

}  // namespace
