/*
 * Turns key presses, extra mouse buttons and wheel movement into browser commands and zoom levels.
 * A key with its modifiers is looked up in one constant table, which yields an action and the
 * stage, before or after the page, at which it applies. Zooming moves along a sorted list of
 * percentages. WheelZoom is the one part that keeps state: it carries fractions of a wheel step
 * from one call to the next.
 */
#include "shell/keys.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace shell {

namespace {

struct Binding {
    Key key;
    unsigned modifiers;
    KeyAction action;
    KeyStage stage;
};

constexpr auto B = KeyStage::BeforePage;
constexpr auto A = KeyStage::AfterPage;

constexpr std::array kBindings{
    Binding{Key::Left, kAlt, KeyAction::Back, B},
    Binding{Key::Right, kAlt, KeyAction::Forward, B},
    Binding{Key::F5, 0, KeyAction::Reload, A},
    Binding{Key::R, kControl, KeyAction::Reload, A},
    Binding{Key::F5, kShift, KeyAction::ReloadBypassingCache, A},
    Binding{Key::F5, kControl, KeyAction::ReloadBypassingCache, A},
    Binding{Key::R, kControl | kShift, KeyAction::ReloadBypassingCache, A},
    Binding{Key::Plus, kControl, KeyAction::ZoomIn, A},
    Binding{Key::Equal, kControl, KeyAction::ZoomIn, A},
    Binding{Key::Minus, kControl, KeyAction::ZoomOut, A},
    Binding{Key::Zero, kControl, KeyAction::ZoomReset, A},
    Binding{Key::F, kControl, KeyAction::Find, A},
    Binding{Key::P, kControl, KeyAction::Print, A},
    Binding{Key::W, kControl, KeyAction::CloseWindow, B},
    Binding{Key::Q, kControl, KeyAction::CloseAllWindows, B},
};

// Must stay in ascending order, because zoom_in and zoom_out search it by bisection.
constexpr std::array kZoomSteps{50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

bool shift_free(Key key)
{
    return key == Key::Plus || key == Key::Equal || key == Key::Minus || key == Key::Zero;
}

}  // namespace

std::optional<KeyCommand> command_for_key(Key key, unsigned modifiers) noexcept
{
    // With Control held, Shift is ignored for the zoom keys, so Control+Shift+Equal finds the
    // Control+Equal row.
    if (shift_free(key) && (modifiers & kControl) != 0) modifiers &= ~unsigned{kShift};
    // Modifiers must match exactly: Control+Alt+F finds nothing, because the Find row has Control
    // alone.
    for (const Binding& binding : kBindings)
        if (binding.key == key && binding.modifiers == modifiers) return KeyCommand{binding.action, binding.stage};
    return std::nullopt;
}

std::optional<KeyAction> action_for_mouse_button(unsigned button) noexcept
{
    if (button == 8) return KeyAction::Back;
    if (button == 9) return KeyAction::Forward;
    return std::nullopt;
}

int zoom_in(int percent) noexcept
{
    // The first step above percent: 100 and 105 both give 110. From 300 up there is none, and
    // std::max keeps zooming in from lowering the value.
    const auto next = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), percent);
    return next == kZoomSteps.end() ? std::max(percent, kZoomMax) : *next;
}

int zoom_out(int percent) noexcept
{
    // The last step below percent: 100 gives 90, 105 gives 100. At 50 or less there is none, and
    // std::min keeps zooming out from raising the value.
    const auto next = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), percent);
    return next == kZoomSteps.begin() ? std::min(percent, kZoomMin) : *(next - 1);
}

int WheelZoom::steps(double delta_y) noexcept
{
    // An infinite or NaN delta would stay in pending_ and spoil the later sums.
    if (!std::isfinite(delta_y)) return 0;
    // A change of direction starts afresh.
    if ((delta_y > 0) != (pending_ > 0) && pending_ != 0.0) pending_ = 0.0;
    pending_ += delta_y;
    // Two deltas of 0.6 add up to 1.2: one step is reported and 0.2 stays pending. The clamp
    // bounds a single call to 16 steps; what lies beyond is dropped, since fmod keeps just the
    // fraction.
    const double whole = std::clamp(std::trunc(pending_), -16.0, 16.0);
    pending_ = std::fmod(pending_, 1.0);
    // The sign flips: a positive delta_y gives negative steps.
    return -static_cast<int>(whole);
}

std::string match_count_text(unsigned matches)
{
    if (matches == 0) return "No matches";
    if (matches == 1) return "1 match";
    return std::to_string(matches) + " matches";
}

}  // namespace shell
