#pragma once

// The keys and mouse buttons every window answers, as browsers do, and the
// page zoom steps. No toolkit types: the backend maps its events to these.

#include <optional>
#include <string>

namespace shell {

// The keys the shell cares about; every other key is Key::Other.
// (Esc in full screen is the engine's: it leaves full screen itself.)
enum class Key { Other, F5, R, Left, Right, Plus, Equal, Minus, Zero, F, P, W, Q };

// Modifier bits; Caps Lock and Num Lock are never part of them.
enum Modifier : unsigned { kShift = 1u << 0, kControl = 1u << 1, kAlt = 1u << 2, kSuper = 1u << 3 };

enum class KeyAction {
    Reload,
    ReloadBypassingCache,
    Back,
    Forward,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Find,
    Print,
    CloseWindow,
    CloseAllWindows,
};

// When the shell takes a key. Most keys go to the page first and act only if
// the page leaves them (a page that handles Ctrl+F keeps its own search).
// The engine scrolls on Alt+Left/Right and reports them handled, so the
// history keys are taken before the page sees them. Closing keys are never
// the page's (the page still has its say through `beforeunload`).
enum class KeyStage { BeforePage, AfterPage };

struct KeyCommand {
    KeyAction action;
    KeyStage stage;
    friend bool operator==(const KeyCommand&, const KeyCommand&) = default;
};

// The command for a key with exactly these modifiers, if any. Shift is
// ignored for the zoom keys, whose characters need it on many layouts.
std::optional<KeyCommand> command_for_key(Key key, unsigned modifiers) noexcept;

// The mouse's back (8) and forward (9) buttons.
std::optional<KeyAction> action_for_mouse_button(unsigned button) noexcept;

// Page zoom in percent, in the steps browsers use.
inline constexpr int kZoomDefault = 100;
inline constexpr int kZoomMin = 50;
inline constexpr int kZoomMax = 300;
// The next step up or down from `percent` (which need not be a step);
// the ends stay where they are.
int zoom_in(int percent) noexcept;
int zoom_out(int percent) noexcept;

// Turns wheel movement with Ctrl held into zoom steps: whole notches of
// smooth scrolling add up, so a touchpad zooms as a wheel does.
class WheelZoom {
public:
    // Positive delta scrolls down (zooms out). Returns the steps to take:
    // positive to zoom in, negative to zoom out.
    int steps(double delta_y) noexcept;

private:
    double pending_ = 0.0;
};

// What the find bar says about the matches of its text.
std::string match_count_text(unsigned matches);

}  // namespace shell
