/*
 * Checks the decision whether the sandbox can be used, and the paths and words that go with it.
 * decide_sandbox takes facts about the installed pieces plus the outcome of a trial run, and
 * returns a flag with a reason; the tables fix the order in which causes are looked at and the
 * exact text. The other tests cover cache folders, the Wayland socket and the notice shown to the
 * user, with the inputs passed in as plain arguments.
 */
#include <gtest/gtest.h>

#include "shell/sandbox.h"

#include <string>

namespace {

TEST(Sandbox, OnOnlyWhenEveryPieceIsThere)
{
    struct Case {
        shell::SandboxFacts facts;
        bool enabled;
        const char* reason;
    };
    // The first three flags stand for the launcher, the proxy and user namespaces. The first false
    // one in that order gives the reason, so a system lacking both the proxy and namespaces is
    // told about the proxy. The empty trial at the end counts as passed.
    const Case cases[] = {
        {{true, true, true, {}}, true, ""},
        {{false, true, true, {}}, false, "the bubblewrap program (/usr/bin/bwrap) is not installed"},
        {{true, false, true, {}}, false, "the xdg-dbus-proxy program (/usr/bin/xdg-dbus-proxy) is not installed"},
        {{true, true, false, {}}, false, "this system does not allow the user namespaces it needs"},
        // The launcher is named first: without it nothing else matters.
        {{false, false, false, {}}, false, "the bubblewrap program (/usr/bin/bwrap) is not installed"},
        {{true, false, false, {}}, false, "the xdg-dbus-proxy program (/usr/bin/xdg-dbus-proxy) is not installed"},
    };
    for (const Case& c : cases) {
        const shell::SandboxDecision decision = shell::decide_sandbox(c.facts);
        EXPECT_EQ(decision.enabled, c.enabled) << c.reason;
        EXPECT_EQ(decision.reason, c.reason);
    }
}

TEST(Sandbox, AFailedTrialRunTurnsItOffNamingTheProgramAndWhatItSaid)
{
    struct Case {
        shell::SandboxTrial trial;
        bool enabled;
        const char* reason;
    };
    // Trial fields, in order: the launcher ran, it started its child, the exit status (-1 where
    // there is none), the run did not finish, and the message. When a run fails after the child
    // started, the message decides the blame: one beginning with "bwrap:" still points to the
    // launcher, another text or none to the proxy.
    const Case cases[] = {
        {{}, true, ""},
        // The launcher never started its child: it is to blame, with its words.
        {{true, false, 1, false, "bwrap: setting up uid map: Permission denied\n"},
         false,
         "the bubblewrap program (/usr/bin/bwrap) does not work here: bwrap: setting up uid map: Permission denied"},
        // Nothing said: the exit status is all there is.
        {{true, false, 1, false, ""},
         false,
         "the bubblewrap program (/usr/bin/bwrap) does not work here: it ended with exit status 1"},
        {{true, false, 0, false, ""},
         false,
         "the bubblewrap program (/usr/bin/bwrap) does not work here: it did not start the program it was given"},
        {{false, false, -1, false, "Failed to execute child process \u201c/usr/bin/bwrap\u201d (Permission denied)"},
         false,
         "the bubblewrap program (/usr/bin/bwrap) does not work here: Failed to execute child process "
         "\u201c/usr/bin/bwrap\u201d (Permission denied)"},
        {{true, false, -1, false, ""},
         false,
         "the bubblewrap program (/usr/bin/bwrap) does not work here: it was ended by a signal"},
        // The child started, then the launcher failed setting up its mounts.
        {{true, true, 1, false, "bwrap: Can't mount proc on /newroot/proc: Operation not permitted"},
         false,
         "the bubblewrap program (/usr/bin/bwrap) does not work here: bwrap: Can't mount proc on /newroot/proc: "
         "Operation not permitted"},
        // The sandbox was made; the proxy in it failed.
        {{true, true, 1, false, "  xdg-dbus-proxy: error while loading shared libraries.\nmore\n"},
         false,
         "the xdg-dbus-proxy program (/usr/bin/xdg-dbus-proxy) does not work here: xdg-dbus-proxy: error while "
         "loading shared libraries"},
        {{true, true, 127, false, ""},
         false,
         "the xdg-dbus-proxy program (/usr/bin/xdg-dbus-proxy) does not work here: it ended with exit status 127"},
        {{true, true, -1, true, ""}, false, "the bubblewrap program (/usr/bin/bwrap) did not finish its test run"},
    };
    for (const Case& c : cases) {
        const shell::SandboxDecision decision = shell::decide_sandbox({true, true, true, c.trial});
        EXPECT_EQ(decision.enabled, c.enabled) << c.reason;
        // Only the message's first line is quoted, without its leading spaces and final period:
        // the two-line proxy message ends at "libraries".
        EXPECT_EQ(decision.reason, c.reason);
    }
    // A missing piece is named before any trial.
    EXPECT_EQ(shell::decide_sandbox({false, true, true, {true, false, 1, false, "bwrap: no"}}).reason,
              "the bubblewrap program (/usr/bin/bwrap) is not installed");
}

TEST(Sandbox, ALongMessageIsCut)
{
    const std::string message = "bwrap: " + std::string(400, 'x');
    // Uncut, the 60 bytes before the message and its own 407 would make 467. The limit counts
    // bytes, and the closing ellipsis takes three of them in UTF-8.
    const std::string reason = shell::decide_sandbox({true, true, true, {true, false, 1, false, message}}).reason;
    EXPECT_LT(reason.size(), 300u);
    EXPECT_TRUE(reason.ends_with("x\u2026")) << reason;
}

TEST(Sandbox, TheEnginesCachesLiveInTheProgramsCacheFolder)
{
    struct Case {
        const char* xdg_cache_home;
        const char* desktop;
    };
    // XDG_CACHE_HOME is taken as it stands when it has a value; otherwise .cache under the home
    // folder is used.
    const Case cases[] = {
        {nullptr, "/home/ann/.cache"},
        {"", "/home/ann/.cache"},  // set but empty: as unset
        {"/srv/cache", "/srv/cache"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::desktop_cache_home(c.xdg_cache_home, "/home/ann"), c.desktop)
            << (c.xdg_cache_home ? c.xdg_cache_home : "(unset)");
    EXPECT_EQ(shell::engine_cache_home("/home/ann/.cache/com.example.app"),
              "/home/ann/.cache/com.example.app/libraries");
}

TEST(Sandbox, OnlyAWaylandSocketGivenAsAFullPathIsAdded)
{
    struct Case {
        const char* wayland_display;
        const char* added;
    };
    // An empty result means there is no socket to add. The full path comes back unchanged.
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
    // The notice puts its own period after the reason, so reasons must come without one.
    EXPECT_EQ(shell::sandbox_off_notice("Tovane", "the bubblewrap program (/usr/bin/bwrap) is not installed"),
              "Tovane is running without its security sandbox: the bubblewrap program (/usr/bin/bwrap) is not "
              "installed. Pages it shows run with your full access to this computer.");
}

}  // namespace
