/*
 * Reads and writes saved window states as JSON and works out where a window should open.
 * parse_state is the one check of a saved entry, shared by the parser of the whole text and the
 * functions that take a single value. place_window then fits a kept or requested size to the work
 * area, and cascade moves a corner away from those of other windows. Nothing here keeps state
 * between calls.
 */
#include "shell/window_state.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace shell {

namespace {

using nlohmann::json;

// Larger than any screen; keeps the arithmetic below far from overflow.
constexpr long long kLargest = 1 << 20;

// A missing key, a fraction and a number out of range all give nullopt, so a caller that must tell
// absent from wrong has to look for the key itself. The range check makes the cast to int
// lossless.
std::optional<int> whole(const json& object, const char* key, long long low)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    const auto value = found->get<long long>();
    if (value < low || value > kLargest) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<WindowState> parse_state(const json& value)
{
    if (!value.is_object()) return std::nullopt;
    const std::optional<int> width = whole(value, "width", 1);
    const std::optional<int> height = whole(value, "height", 1);
    if (!width || !height) return std::nullopt;
    WindowState state{{*width, *height}, false, std::nullopt};
    if (const auto maximized = value.find("maximized"); maximized != value.end()) {
        if (!maximized->is_boolean()) return std::nullopt;
        state.maximized = maximized->get<bool>();
    }
    // The position is optional, but only as a pair: with neither key the state simply has none,
    // while x alone or a y out of range refuses the whole entry. Negative values pass, as a screen
    // can lie left of or above the origin.
    const bool has_x = value.contains("x");
    const bool has_y = value.contains("y");
    if (has_x || has_y) {
        const std::optional<int> x = whole(value, "x", -kLargest);
        const std::optional<int> y = whole(value, "y", -kLargest);
        if (!x || !y) return std::nullopt;
        state.position = Point{*x, *y};
    }
    return state;
}

Extent shrink_to(Extent size, Extent room)
{
    return {std::min(size.width, room.width), std::min(size.height, room.height)};
}

Extent grow_to(Extent size, Extent least)
{
    return {std::max(size.width, least.width), std::max(size.height, least.height)};
}

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text)
{
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    const json object = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    WindowStates states;
    // A bad entry is skipped and the others are kept, so one damaged window doesn't cost the rest
    // their places.
    for (const auto& [label, value] : object.items())
        if (std::optional<WindowState> state = parse_state(value)) states.emplace(label, *state);
    return states;
}

json window_entry(const WindowState& state)
{
    json entry = {{"width", state.size.width}, {"height", state.size.height}, {"maximized", state.maximized}};
    // Both keys or neither, as parse_state demands.
    if (state.position) {
        entry["x"] = state.position->x;
        entry["y"] = state.position->y;
    }
    return entry;
}

std::optional<WindowState> window_state_of(const json& value)
{
    return parse_state(value);
}

bool usable_window_entry(const std::string&, const json& value)
{
    return parse_state(value).has_value();
}

std::string serialise_window_states(const WindowStates& states)
{
    // Starting from an explicit object makes an empty map come out as {} rather than null, which
    // parse_window_states would refuse.
    json object = json::object();
    for (const auto& [label, state] : states) object[label] = window_entry(state);
    return object.dump(2) + "\n";
}

Placement place_window(Extent requested, Extent minimum, Area work_area, const std::optional<WindowState>& kept)
{
    // What the work area leaves once the frame is taken off; at least 1, so a tiny area can't give
    // a zero or negative size.
    const Extent room{std::max(1, work_area.width - kFrameAllowance.width),
                      std::max(1, work_area.height - kFrameAllowance.height)};
    Placement placement;
    // The minimum is cut to the room first, so growing to it later can't push the window past the
    // screen. With a minimum of 960x600 and a room of 800x560 it becomes 800x560, and a kept
    // 700x500 then opens at 800x560.
    placement.minimum = shrink_to(minimum, room);
    if (kept) {
        placement.size = grow_to(shrink_to(kept->size, room), placement.minimum);
        placement.maximized = kept->maximized;
        if (kept->position) {
            const Point at = *kept->position;
            // Tested with the final size, frame included: a window that would stick out on any
            // side loses its kept position but keeps its size.
            const bool inside = at.x >= work_area.x && at.y >= work_area.y &&
                                at.x + placement.size.width + kFrameAllowance.width <= work_area.x + work_area.width &&
                                at.y + placement.size.height + kFrameAllowance.height <= work_area.y + work_area.height;
            if (inside) placement.position = at;
        }
        return placement;
    }
    // Uses the uncut minimum, so the comparison with the room below sees what the window really
    // wants. A wanted 1280x800 in a room of 1200x900 gets the size 1200x800 and is maximised.
    const Extent wanted = grow_to(requested, minimum);
    placement.size = grow_to(shrink_to(wanted, room), placement.minimum);
    // A screen too small (or too scaled) for the window: maximised, it fits.
    placement.maximized = wanted.width > room.width || wanted.height > room.height;
    return placement;
}

Point cascade(Point wanted, Extent size, Area work_area, const std::vector<Point>& taken)
{
    // Within half a step of another window's corner is on top of it.
    const auto is_taken = [&](Point at) {
        return std::any_of(taken.begin(), taken.end(), [&](Point other) {
            // Both distances must be small: a window straight below, half a step or more away,
            // doesn't count.
            return std::abs(other.x - at.x) < kCascadeStep.x / 2 && std::abs(other.y - at.y) < kCascadeStep.y / 2;
        });
    };
    const auto fits = [&](Point at) {
        return at.x + size.width + kFrameAllowance.width <= work_area.x + work_area.width &&
               at.y + size.height + kFrameAllowance.height <= work_area.y + work_area.height;
    };
    // A free corner is returned as it is; only a corner reached by a step is tested for fit.
    Point at = wanted;
    // Every window takes one place, so this many steps find a free one.
    for (std::size_t tries = 0; tries <= taken.size() && is_taken(at); ++tries) {
        at = {at.x + kCascadeStep.x, at.y + kCascadeStep.y};
        // Past the right or bottom edge the search goes on from the work area's top left corner,
        // which the loop again checks against the taken ones.
        if (!fits(at)) at = {work_area.x, work_area.y};
    }
    return at;
}

}  // namespace shell
