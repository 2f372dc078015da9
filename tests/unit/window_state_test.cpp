/*
 * Checks where and how large windows open, and the record that keeps this between runs.
 * place_window fits a requested or kept size into a work area, the record functions turn states
 * into JSON and back, and cascade moves a window off others already open. They are called with
 * plain numbers here, so no display is needed.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

namespace {

using shell::Area;
using shell::Extent;
using shell::Point;
using shell::WindowState;

constexpr Extent kRequested{1280, 800};
constexpr Extent kMinimum{960, 600};

TEST(WindowPlacement, FitsTheWorkArea)
{
    struct Case {
        const char* what;
        Area work_area;
        std::optional<WindowState> kept;
        Extent size;
        Extent minimum;
        bool maximized;
        std::optional<Point> position;
    };
    // The work area must also hold a frame, 16 by 48 as the rows show: 1296x848 is exactly room
    // for 1280x800, and 960x600 leaves 944x552, which lowers the minimum too. On a first start, a
    // requested size that has to be cut also opens maximised; a kept size is only cut, as
    // 1900x1150 to 1350x720.
    const Case cases[] = {
        {"first start, large screen", {0, 0, 1920, 1200}, std::nullopt, {1280, 800}, {960, 600}, false, std::nullopt},
        {"first start, 1920x1200 at scale 2", {0, 0, 960, 600}, std::nullopt, {944, 552}, {944, 552}, true,
         std::nullopt},
        {"first start, a panel takes the height", {0, 0, 1366, 740}, std::nullopt, {1280, 692}, {960, 600}, true,
         std::nullopt},
        {"first start, exactly room", {0, 0, 1296, 848}, std::nullopt, {1280, 800}, {960, 600}, false, std::nullopt},
        {"kept size and place", {0, 0, 1920, 1200}, WindowState{{1500, 900}, false, Point{40, 30}}, {1500, 900},
         {960, 600}, false, Point{40, 30}},
        {"kept maximised", {0, 0, 1920, 1200}, WindowState{{1000, 700}, true, std::nullopt}, {1000, 700},
         {960, 600}, true, std::nullopt},
        {"kept size larger than the screen now", {0, 0, 1366, 768}, WindowState{{1900, 1150}, false, Point{0, 0}},
         {1350, 720}, {960, 600}, false, Point{0, 0}},
        {"kept size below the minimum", {0, 0, 1920, 1200}, WindowState{{300, 200}, false, std::nullopt},
         {960, 600}, {960, 600}, false, std::nullopt},
        {"kept place off this monitor", {0, 0, 1920, 1200}, WindowState{{1280, 800}, false, Point{2500, 100}},
         {1280, 800}, {960, 600}, false, std::nullopt},
        {"kept place hanging off the bottom", {0, 0, 1920, 1200}, WindowState{{1280, 800}, false, Point{100, 600}},
         {1280, 800}, {960, 600}, false, std::nullopt},
        {"second monitor", {1920, 0, 1280, 1024}, WindowState{{1000, 700}, false, Point{2000, 100}}, {1000, 700},
         {960, 600}, false, Point{2000, 100}},
    };
    for (const Case& c : cases) {
        const shell::Placement placement = shell::place_window(kRequested, kMinimum, c.work_area, c.kept);
        EXPECT_EQ(placement.size, c.size) << c.what;
        EXPECT_EQ(placement.minimum, c.minimum) << c.what;
        EXPECT_EQ(placement.maximized, c.maximized) << c.what;
        // A kept place survives only if the window lies within this work area: 600 + 800 passes
        // the bottom at 1200, so that one is dropped. Places share the work area's coordinates, so
        // x 2000 is fine on a monitor starting at 1920.
        EXPECT_EQ(placement.position, c.position) << c.what;
        // Whatever was kept, the frame around the smallest window fits.
        EXPECT_LE(placement.minimum.width + shell::kFrameAllowance.width, c.work_area.width) << c.what;
        EXPECT_LE(placement.minimum.height + shell::kFrameAllowance.height, c.work_area.height) << c.what;
    }
}

TEST(WindowStateRecord, RoundTripsAndLeavesOutWhatIsNotAState)
{
    const shell::WindowStates states{
        {"main", WindowState{{1500, 900}, true, Point{-10, 20}}},
        {"report", WindowState{{800, 600}, false, std::nullopt}},
    };
    // The states include a negative x and a missing position, which must come back as missing
    // rather than as 0,0.
    EXPECT_EQ(shell::parse_window_states(shell::serialise_window_states(states)), states);

    struct Case {
        const char* text;
        std::optional<shell::WindowStates> parsed;
    };
    // Width and height are required, maximized and the position optional. An entry with x but no
    // y, a zero or oversized width, or a value of the wrong kind is left out while the record
    // itself stays valid.
    const Case cases[] = {
        {"{}", shell::WindowStates{}},
        {R"({"main": {"width": 1000, "height": 700}})", shell::WindowStates{{"main", {{1000, 700}, false, {}}}}},
        {R"({"a": {"width": 0, "height": 700}, "b": {"width": 1.5, "height": 7},
             "c": {"width": 10, "height": 10, "maximized": "yes"}, "d": {"width": 10, "height": 10, "x": 4},
             "e": [1, 2], "f": {"width": 99999999999, "height": 10}})",
         shell::WindowStates{}},
        {"[]", std::nullopt},
        {"{\"main\": ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::parse_window_states(c.text), c.parsed) << c.text;
}

}  // namespace

namespace {

TEST(WindowCascade, OpensWhereNoOtherWindowOfTheProgramIs)
{
    using shell::cascade;
    const Area screen{0, 0, 1920, 1200};
    const Extent size{1280, 800};
    struct Case {
        const char* what;
        Point wanted;
        Area work_area;
        std::vector<Point> taken;
        Point at;
    };
    // Steps go 32 right and 32 down until a place is free. From 620 the next x is 652, and 652 +
    // 1280 is 1932, past the right edge at 1920, so the search goes on from the work area's
    // corner. Listing 132,112 before 100,80 shows that one pass over the taken places is not
    // enough: after a step, earlier ones must be compared again.
    const Case cases[] = {
        {"alone", {100, 80}, screen, {}, {100, 80}},
        {"another window elsewhere", {100, 80}, screen, {{600, 300}}, {100, 80}},
        {"the first copy on the kept place", {100, 80}, screen, {{100, 80}}, {132, 112}},
        {"a few pixels off is still on top", {100, 80}, screen, {{110, 70}}, {132, 112}},
        {"a third copy", {100, 80}, screen, {{100, 80}, {132, 112}}, {164, 144}},
        {"the next place taken first", {100, 80}, screen, {{132, 112}, {100, 80}}, {164, 144}},
        {"no room down and right: the work area's corner", {620, 340}, screen, {{620, 340}}, {0, 0}},
        {"a work area beside a panel", {620, 340}, {48, 30, 1872, 1170}, {{620, 340}}, {48, 30}},
        {"the corner taken too", {620, 340}, screen, {{620, 340}, {0, 0}}, {32, 32}},
    };
    for (const Case& c : cases) {
        const Point at = cascade(c.wanted, size, c.work_area, c.taken);
        EXPECT_EQ(at, c.at) << c.what << ": " << at.x << "," << at.y;
    }
}

TEST(WindowCascade, EndsOnAScreenFullOfWindows)
{
    std::vector<Point> taken;
    // The windows fill 20 places on the diagonal, ten to each, from 0,0 to 608,608. A window 800
    // high fits down to y 384 at most, since 416 + 800 is 1216, so neither stepping nor returning
    // to the corner finds a free place, and the search has to give up.
    for (int i = 0; i < 200; ++i) taken.push_back({(i % 20) * 32, (i % 20) * 32});
    const Point at = shell::cascade({0, 0}, {1280, 800}, {0, 0, 1920, 1200}, taken);
    // Which place comes back is left open; the call must return, with coordinates that are not
    // negative.
    EXPECT_GE(at.x, 0);
    EXPECT_GE(at.y, 0);
}

}  // namespace
