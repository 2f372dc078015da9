#include <gtest/gtest.h>

#include "shell/sandbox.h"

namespace {

TEST(Sandbox, OnOnlyWhenEveryPieceIsThere)
{
    struct Case {
        shell::SandboxFacts facts;
        bool enabled;
        const char* reason;
    };
    const Case cases[] = {
        {{true, true, true}, true, ""},
        {{false, true, true}, false, "the bubblewrap program (/usr/bin/bwrap) is not installed"},
        {{true, false, true}, false, "the xdg-dbus-proxy program (/usr/bin/xdg-dbus-proxy) is not installed"},
        {{true, true, false}, false, "this system does not allow the user namespaces it needs"},
        // The launcher is named first: without it nothing else matters.
        {{false, false, false}, false, "the bubblewrap program (/usr/bin/bwrap) is not installed"},
        {{true, false, false}, false, "the xdg-dbus-proxy program (/usr/bin/xdg-dbus-proxy) is not installed"},
    };
    for (const Case& c : cases) {
        const shell::SandboxDecision decision = shell::decide_sandbox(c.facts);
        EXPECT_EQ(decision.enabled, c.enabled) << c.reason;
        EXPECT_EQ(decision.reason, c.reason);
    }
}

TEST(Sandbox, OnlyAWaylandSocketGivenAsAFullPathIsAdded)
{
    struct Case {
        const char* wayland_display;
        const char* added;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"wayland-0", ""},  // in XDG_RUNTIME_DIR: the engine binds it
        {"/run/user/1000/wayland-1", "/run/user/1000/wayland-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::sandbox_display_socket(c.wayland_display), c.added)
            << (c.wayland_display ? c.wayland_display : "(unset)");
}

TEST(Sandbox, NoticeNamesTheProductAndTheReason)
{
    EXPECT_EQ(shell::sandbox_off_notice("Tovane", "the bubblewrap program (/usr/bin/bwrap) is not installed"),
              "Tovane is running without its security sandbox: the bubblewrap program (/usr/bin/bwrap) is not "
              "installed. Pages it shows run with your full access to this computer.");
}

}  // namespace
