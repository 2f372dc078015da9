#include <gtest/gtest.h>

#include "shell/local_origin.h"

namespace {

TEST(LocalOrigin, OnlyTheLocalOriginIsLocal)
{
    struct Case {
        const char* uri;
        bool local;
    };
    const Case cases[] = {
        {"app://localhost/", true},
        {"app://localhost", true},
        {"app://localhost/index.html?x=1#top", true},
        {"app://localhost?x", true},
        {"app://localhost#x", true},
        // The engine lower-cases schemes: these are the same origin.
        {"APP://localhost/", true},
        {"App://localhost/index.html", true},
        // Another host, however close.
        {"app://example.com/", false},
        {"app://localhost.evil/", false},
        {"app://localhost./", false},
        {"app://evil.localhost/", false},
        {"app://localhostx/", false},
        {"app://LOCALHOST/", false},
        {"app://LocalHost/", false},
        {"app://127.0.0.1/", false},
        {"app://[::1]/", false},
        {"app:///index.html", false},
        {"app:/localhost/", false},
        {"app:localhost", false},
        {"app://localhost\\evil/", false},
        // Percent-encoded hosts are other origins to the engine.
        {"app://local%68ost/", false},
        {"app://%6cocalhost/", false},
        {"app://localhost%00.evil/", false},
        {"app://localhost%2F/", false},
        // User information or a port, even an empty one.
        {"app://user@localhost/", false},
        {"app://user:secret@localhost/", false},
        {"app://:@localhost/", false},
        {"app://@localhost/", false},
        {"app://localhost:80/", false},
        {"app://localhost:0/", false},
        {"app://localhost:/", false},
        // Other schemes.
        {"https://localhost/", false},
        {"http://localhost/", false},
        {"file://localhost/index.html", false},
        {"file:///index.html", false},
        {"apps://localhost/", false},
        {"ap://localhost/", false},
        {"about:blank", false},
        {"data:text/html,app://localhost/", false},
        {"blob:app://localhost/1234", false},
        {"javascript:location='app://localhost/'", false},
        // Not addresses.
        {" app://localhost/", false},
        {"//localhost/", false},
        {"localhost", false},
        {"", false},
    };
    for (const Case& test : cases) EXPECT_EQ(shell::is_local_uri(test.uri), test.local) << '"' << test.uri << '"';
    EXPECT_FALSE(shell::is_local_uri(nullptr));
}

}  // namespace
