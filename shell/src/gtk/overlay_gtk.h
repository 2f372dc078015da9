#pragma once

// Surfaces of the shell's own around a window's web view: notices, prompts and
// the find bar, in one look. A bar takes its own room above or below the view,
// which shrinks to make way, so that it never covers the page; only a small
// surface the user called up (the find bar) floats over the page's edge.

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace shell {

// The splash page's background colour, which the shell's surfaces share.
inline constexpr const char* kSplashBackground = "#1E1310";

// Paints `window`'s own background in the splash colour, so that nothing
// light shows before the page does.
void paint_splash_background(GtkWidget* window);

// The web view in an overlay, in a column with room for bars above and below
// it. The column (the overlay's parent) is what goes in the window.
GtkOverlay* overlay_new_around(GtkWidget* view);
// The same in two steps: the column with an empty overlay, which can be on
// screen before there is a view, and the view put in it.
GtkOverlay* overlay_new_empty();
void overlay_hold(GtkOverlay* overlay, GtkWidget* view);

// Top and Bottom: a bar in the room above or below the view. Floating: over
// the view's edge, covering what is there.
enum class OverlayEdge { Top, Bottom, FloatingTop, FloatingBottom };

// A new, empty bar at `overlay`'s edge, shown. Widgets added to it lay out
// left to right. It is destroyed with the window, or by overlay_bar_close().
GtkWidget* overlay_bar_new(GtkOverlay* overlay, OverlayEdge edge);

// One bar per kind and window: a new bar in `slot` (a string literal naming
// the kind: the find bar, the download notice...) closes the one shown there
// before. overlay_slot_bar() is the bar shown in the slot, or null.
GtkWidget* overlay_bar_new(GtkOverlay* overlay, OverlayEdge edge, const char* slot);
GtkWidget* overlay_slot_bar(GtkOverlay* overlay, const char* slot);

// Plain text (never markup); returns the label so that it can be updated.
GtkWidget* overlay_bar_add_text(GtkWidget* bar, std::string_view text);
// Small secondary text, such as an engine's reason for a failure.
GtkWidget* overlay_bar_add_detail(GtkWidget* bar, std::string_view text);
// A button that runs `action` when pressed. The action may close the bar.
GtkWidget* overlay_bar_add_button(GtkWidget* bar, std::string_view label, std::function<void()> action);
// Any widget (an entry, say), packed after what is there.
void overlay_bar_add(GtkWidget* bar, GtkWidget* widget, bool expand = false);

// Closes the bar after `seconds` unless it was closed before.
void overlay_bar_close_after(GtkWidget* bar, unsigned seconds);
void overlay_bar_close(GtkWidget* bar);

}  // namespace shell
