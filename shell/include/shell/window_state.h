#pragma once

// Where a window opens and how big, and what is kept of it between runs: its
// size, whether it was maximised and (where the display server says) where
// it was, per window label. No toolkit types: sizes are the toolkit's logical
// pixels, and the backend supplies the monitor's work area.

#include <map>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr const char* kWindowRecordName = "windows.json";

struct Extent {
    int width = 0;
    int height = 0;
    friend bool operator==(const Extent&, const Extent&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle of the screen: a monitor's work area (without panels and docks).
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What is kept of a window: its size when not maximised, whether it was
// maximised, and its position when the display server told it.
struct WindowState {
    Extent size;
    bool maximized = false;
    std::optional<Point> position;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Window label → its state. Entries that are not a state (sizes not whole
// positive numbers, a position without both coordinates) are left out.
using WindowStates = std::map<std::string, WindowState>;
std::optional<WindowStates> parse_window_states(std::string_view text);
std::string serialise_window_states(const WindowStates& states);

// One entry of the kept record (kept_files.h): whether it is a state, the
// state it holds, and the entry for a state.
bool usable_window_entry(const std::string& label, const nlohmann::json& value);
std::optional<WindowState> window_state_of(const nlohmann::json& value);
nlohmann::json window_entry(const WindowState& state);

// Room the window manager's frame takes around the window's content: a title
// bar and thin borders.
inline constexpr Extent kFrameAllowance{16, 48};

// How a window opens.
struct Placement {
    Extent size;     // its size when not maximised
    Extent minimum;  // the smallest size the user can make it
    bool maximized = false;
    std::optional<Point> position;  // none: the window manager places it
};

// The placement of a window that asks for `requested` and at least `minimum`
// on a monitor whose work area is `work_area`, given what was kept of it.
// Nothing is larger than the work area less the frame: the minimum is cut
// down to fit, a kept size is cut down, and a first start that does not fit
// opens maximised. A kept position is used only if the window lies inside
// the work area there.
Placement place_window(Extent requested, Extent minimum, Area work_area, const std::optional<WindowState>& kept);

// How far each window of a cascade lies from the one before.
inline constexpr Point kCascadeStep{32, 32};

// Where a window of `size` opens when other windows of the program are on
// screen, their frames' corners at `taken`: at `wanted` when none is there,
// else a step down and to the right, again until a place is free, so that the
// user sees the new window arrive. A window that would leave the work area
// there starts again at its top left corner.
Point cascade(Point wanted, Extent size, Area work_area, const std::vector<Point>& taken);

}  // namespace shell
