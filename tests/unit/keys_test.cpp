/*
 * Checks the window's input rules as plain calls with plain results: keys and mouse buttons to
 * actions, zoom levels to their neighbours, scroll deltas to zoom steps, and a match count to its
 * text. Most of it is table-driven, one row per input with its expected result. Only the wheel
 * object carries something from one call to the next, so its rows are sequences whose order
 * matters.
 */
#include "shell/keys.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace {

using shell::Key;
using shell::KeyAction;
using shell::KeyCommand;
using shell::KeyStage;
using shell::kAlt;
using shell::kControl;
using shell::kShift;
using shell::kSuper;

TEST(Keys, BrowserKeysMapToTheirActionsAndStages)
{
    // An empty `expected` means that the shell claims nothing and the key stays with the page.
    struct Case {
        Key key;
        unsigned modifiers;
        std::optional<KeyCommand> expected;
    };
    constexpr auto A = KeyStage::AfterPage;
    constexpr auto B = KeyStage::BeforePage;
    // Modifiers have to match exactly, apart from Shift with Plus: Ctrl+W closes the window, but
    // Ctrl+Shift+W is the page's. A new shortcut needs rows for its near misses too, since a loose
    // match would take keys from pages.
    const Case cases[] = {
        {Key::F5, 0, KeyCommand{KeyAction::Reload, A}},
        {Key::R, kControl, KeyCommand{KeyAction::Reload, A}},
        {Key::F5, kShift, KeyCommand{KeyAction::ReloadBypassingCache, A}},
        {Key::F5, kControl, KeyCommand{KeyAction::ReloadBypassingCache, A}},
        {Key::R, kControl | kShift, KeyCommand{KeyAction::ReloadBypassingCache, A}},
        // History keys go before the page: the engine scrolls on them.
        {Key::Left, kAlt, KeyCommand{KeyAction::Back, B}},
        {Key::Right, kAlt, KeyCommand{KeyAction::Forward, B}},
        // Zoom keys: Shift is part of "+" on many layouts.
        {Key::Plus, kControl, KeyCommand{KeyAction::ZoomIn, A}},
        {Key::Plus, kControl | kShift, KeyCommand{KeyAction::ZoomIn, A}},
        {Key::Equal, kControl, KeyCommand{KeyAction::ZoomIn, A}},
        {Key::Minus, kControl, KeyCommand{KeyAction::ZoomOut, A}},
        {Key::Zero, kControl, KeyCommand{KeyAction::ZoomReset, A}},
        {Key::F, kControl, KeyCommand{KeyAction::Find, A}},
        {Key::P, kControl, KeyCommand{KeyAction::Print, A}},
        // Closing keys go before the page, which has its say in `beforeunload`.
        {Key::W, kControl, KeyCommand{KeyAction::CloseWindow, B}},
        {Key::Q, kControl, KeyCommand{KeyAction::CloseAllWindows, B}},
        // Keys the page keeps.
        {Key::W, 0, std::nullopt},
        {Key::W, kControl | kShift, std::nullopt},
        {Key::Q, kAlt, std::nullopt},
        {Key::R, 0, std::nullopt},
        {Key::F, 0, std::nullopt},
        {Key::F, kControl | kShift, std::nullopt},
        {Key::Left, 0, std::nullopt},
        {Key::Left, kControl, std::nullopt},
        {Key::Left, kAlt | kShift, std::nullopt},
        {Key::P, kControl | kAlt, std::nullopt},
        {Key::Plus, 0, std::nullopt},
        {Key::Plus, kShift, std::nullopt},
        {Key::Plus, kControl | kAlt, std::nullopt},
        {Key::Zero, kSuper | kControl, std::nullopt},
        {Key::Other, kControl, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::command_for_key(c.key, c.modifiers), c.expected)
            << "key " << static_cast<int>(c.key) << " modifiers " << c.modifiers;
    }
}

TEST(Keys, MouseBackAndForwardButtons)
{
    EXPECT_EQ(shell::action_for_mouse_button(8), KeyAction::Back);
    EXPECT_EQ(shell::action_for_mouse_button(9), KeyAction::Forward);
    // Other buttons give no action, including the numbers on either side of the pair.
    for (unsigned button : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_EQ(shell::action_for_mouse_button(button), std::nullopt);
}

TEST(Zoom, StepsUpAndDownBetweenTheEnds)
{
    struct Case {
        int from;
        int in;
        int out;
    };
    // The ends hold: 300 stays 300 going in, and 50 stays 50 going out. A level between steps
    // moves to the nearest step in the chosen direction, so 105 becomes 110 or 100, never 115 or
    // 95.
    const Case cases[] = {
        {100, 110, 90}, {50, 67, 50}, {67, 75, 50}, {300, 300, 250}, {250, 300, 200},
        // Levels between steps go to the next step either way.
        {105, 110, 100}, {60, 67, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::zoom_in(c.from), c.in) << c.from;
        EXPECT_EQ(shell::zoom_out(c.from), c.out) << c.from;
    }
    // From the default, the steps walk the whole range and come back.
    int percent = shell::kZoomDefault;
    // Twenty is more than the number of steps, so this also shows that further calls at an end
    // change nothing.
    for (int i = 0; i < 20; ++i) percent = shell::zoom_in(percent);
    EXPECT_EQ(percent, shell::kZoomMax);
    for (int i = 0; i < 20; ++i) percent = shell::zoom_out(percent);
    EXPECT_EQ(percent, shell::kZoomMin);
    // Exactly five steps lead from the lowest level to the default. Adding or removing a level
    // below the default changes this count.
    for (int i = 0; i < 5; ++i) percent = shell::zoom_in(percent);
    EXPECT_EQ(percent, shell::kZoomDefault);
}

TEST(Zoom, WheelNotchesAndSmoothScrollingAddUpToSteps)
{
    struct Case {
        const char* name;
        std::initializer_list<double> deltas;
        std::initializer_list<int> steps;
    };
    // A negative delta zooms in. Fractions add up until they reach a whole step, and the rest is
    // kept: 0.4 + 0.4 + 0.4 = 1.2 gives -1 and leaves 0.2, which 0.9 brings to 1.1 for another -1.
    // Turning round drops the rest: after 0.8, the deltas -0.5 and -0.6 make -1.1 and give 1. One
    // call yields at most 16 steps here, and neither the excess nor a NaN lingers to affect the
    // next delta.
    const Case cases[] = {
        {"wheel notches", {-1, -1, 1}, {1, 1, -1}},
        {"touchpad", {0.4, 0.4, 0.4, 0.9}, {0, 0, -1, -1}},
        {"change of direction starts afresh", {0.8, -0.5, -0.6}, {0, 0, 1}},
        {"a fast flick", {-3.5, -0.5}, {3, 1}},
        {"huge or broken deltas", {1e12, std::numeric_limits<double>::quiet_NaN(), 0}, {-16, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh object per case, because a fraction left over from one would shift the next.
        shell::WheelZoom wheel;
        std::vector<int> steps;
        for (double delta : c.deltas) steps.push_back(wheel.steps(delta));
        EXPECT_EQ(steps, std::vector<int>(c.steps)) << c.name;
    }
}

TEST(FindBar, SaysHowManyMatches)
{
    EXPECT_EQ(shell::match_count_text(0), "No matches");
    EXPECT_EQ(shell::match_count_text(1), "1 match");
    EXPECT_EQ(shell::match_count_text(12), "12 matches");
}

}  // namespace
