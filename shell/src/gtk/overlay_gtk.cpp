/*
 * Builds the column that holds a web view between two rooms for bars, and makes, fills and closes
 * those bars. overlay_new_empty() comes before overlay_hold(), which needs the column as the
 * overlay's parent for its key handler. State hangs on the widgets as object data: the overlay
 * carries its rooms and the bar in each slot, a bar its slot's name and its timer, the view its
 * last Tab. Closing a bar is destroying it, and the "destroy" handlers tidy up from there.
 */
#include "overlay_gtk.h"

#include "widget_state_gtk.h"

#include <memory>
#include <string>
#include <utility>

namespace shell {

namespace {

// The splash page's colours and type.
constexpr const char* kStyle = R"css(
.shell-overlay {
  background-color: #1E1310;
  color: #FBF8F3;
  padding: 6px 10px;
  border-radius: 6px;
  margin: 8px;
  font-family: system-ui, sans-serif;
  font-size: 13px;
}
.shell-overlay.shell-bar { border-radius: 0; margin: 0; padding: 6px 12px; }
.shell-overlay .shell-overlay-detail { color: #A2917E; font-size: 11px; }
.shell-overlay button {
  background-image: none;
  background-color: #C6A56A;
  color: #1E1310;
  border: none;
  border-radius: 4px;
  padding: 2px 10px;
  box-shadow: none;
  text-shadow: none;
}
.shell-overlay button:hover { background-color: #D8BC86; }
.shell-overlay entry { min-width: 200px; }
.shell-splash-background { background-color: #1E1310; }
)css";

void install_style_once()
{
    // The provider serves the whole screen, so one is enough for all windows, however often this
    // is called.
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds a reference of its own, so the style stays in force.
    g_object_unref(provider);
}

void run_action(GtkButton*, gpointer action)
{
    // Copy first: the action may destroy the button and the stored function with it.
    std::function<void()> run = *static_cast<std::function<void()>*>(action);
    run();
}

// Runs when GLib lets go of the click handler's closure, which owns the function that
// overlay_bar_add_button() allocated.
void delete_action(gpointer action, GClosure*)
{
    delete static_cast<std::function<void()>*>(action);
}

// Kept on the bar as attached state, so `bar` stays valid for as long as the timer can fire.
struct CloseTimer {
    GtkWidget* bar;
    TimerSource timer;
};

gboolean close_on_timeout(gpointer data)
{
    auto& close = *static_cast<CloseTimer*>(data);
    // Has to come before the destroy, which deletes `close` and its timer; nothing may touch
    // either after that.
    close.timer.fired();
    gtk_widget_destroy(close.bar);
    return G_SOURCE_REMOVE;
}

// The first is set on a bar, the other two on the overlay. A slot's name is itself a key on the
// overlay, so no slot may be named like a room key.
constexpr const char* kSlotKey = "shell-overlay-slot";
constexpr const char* kTopRoomKey = "shell-overlay-top-room";
constexpr const char* kBottomRoomKey = "shell-overlay-bottom-room";

void leave_slot(GtkWidget* bar, gpointer overlay)
{
    const auto* slot = static_cast<const char*>(g_object_get_data(G_OBJECT(bar), kSlotKey));
    // The check keeps a bar from clearing a slot that another bar has since taken.
    if (g_object_get_data(G_OBJECT(overlay), slot) == bar) g_object_set_data(G_OBJECT(overlay), slot, nullptr);
}

// Tab in a page with nothing more to focus: the engine moves the focus out
// of the view (to the first bar's first button) and then hands the same key
// back as unhandled, which GTK takes for one more Tab (to the button after).
// The key the view had is not taken twice.
constexpr const char* kTabOutKey = "shell-overlay-tab-out";

struct TabOut {
    guint32 time = 0;
    // Tells "no Tab yet" from a Tab whose event time is 0.
    bool seen = false;
};

bool is_tab(const GdkEventKey* event)
{
    return event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab;
}

// Runs before the view's own key handling, so the Tab is noted before the engine can move the
// focus. It never stops the key.
gboolean on_view_key(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto& tab = *static_cast<TabOut*>(data);
    if (is_tab(event)) {
        tab.time = event->time;
        tab.seen = true;
    }
    return GDK_EVENT_PROPAGATE;
}

gboolean on_column_key(GtkWidget*, GdkEventKey* event, gpointer view)
{
    const TabOut* tab = state_of<TabOut>(GTK_WIDGET(view), kTabOutKey);
    // A Tab at time 5000 in the view is noted; handed back, it arrives here with time 5000 and the
    // view no longer focused, so it stops. The next Tab, at 5200 on a bar's button, never passes
    // through the view: the times differ and the focus moves on as usual.
    const bool again = tab != nullptr && is_tab(event) && tab->seen && event->time == tab->time &&
                       !gtk_widget_has_focus(GTK_WIDGET(view));
    return again ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
}

}  // namespace

void paint_splash_background(GtkWidget* window)
{
    install_style_once();
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "shell-splash-background");
}

GtkOverlay* overlay_new_empty()
{
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);
    // Only the overlay expands, so a bar added to a room takes its height from the view.
    gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), bottom, FALSE, FALSE, 0);
    // The rooms live as long as the overlay: all go with the window.
    g_object_set_data(G_OBJECT(overlay), kTopRoomKey, top);
    g_object_set_data(G_OBJECT(overlay), kBottomRoomKey, bottom);
    // The caller reaches the column as the overlay's parent and has to show it, as GTK 3 widgets
    // start out hidden.
    return GTK_OVERLAY(overlay);
}

void overlay_hold(GtkOverlay* overlay, GtkWidget* view)
{
    gtk_container_add(GTK_CONTAINER(overlay), view);
    auto& tab = attach_state(view, kTabOutKey, std::make_unique<TabOut>());
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), &tab);
    // Tied to the view as well as the column: if the view goes first, GLib drops the handler
    // rather than pass it a dead pointer.
    g_signal_connect_object(gtk_widget_get_parent(GTK_WIDGET(overlay)), "key-press-event",
                            G_CALLBACK(on_column_key), view, GConnectFlags{});
}

GtkOverlay* overlay_new_around(GtkWidget* view)
{
    GtkOverlay* overlay = overlay_new_empty();
    overlay_hold(overlay, view);
    return overlay;
}

GtkWidget* overlay_slot_bar(GtkOverlay* overlay, const char* slot)
{
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), slot));
}

GtkWidget* overlay_bar_new(GtkOverlay* overlay, OverlayEdge edge, const char* slot)
{
    // Closed first, so that its leave_slot() has run before the new bar is entered.
    if (GtkWidget* previous = overlay_slot_bar(overlay, slot)) overlay_bar_close(previous);
    GtkWidget* bar = overlay_bar_new(overlay, edge);
    // Only the pointer is stored, and leave_slot() reads it as the bar goes, so the string must
    // live at least that long.
    g_object_set_data(G_OBJECT(bar), kSlotKey, const_cast<char*>(slot));
    g_object_set_data(G_OBJECT(overlay), slot, bar);
    // The overlay outlives its bars; the handler goes with the bar.
    g_signal_connect(bar, "destroy", G_CALLBACK(leave_slot), overlay);
    return bar;
}

GtkWidget* overlay_bar_new(GtkOverlay* overlay, OverlayEdge edge)
{
    install_style_once();
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "shell-overlay");
    const bool top = edge == OverlayEdge::Top || edge == OverlayEdge::FloatingTop;
    const bool floating = edge == OverlayEdge::FloatingTop || edge == OverlayEdge::FloatingBottom;
    // Null for an overlay that overlay_new_empty() didn't make; a Top or Bottom bar then floats
    // over the content instead.
    auto* room = static_cast<GtkBox*>(g_object_get_data(G_OBJECT(overlay), top ? kTopRoomKey : kBottomRoomKey));
    if (!floating && room != nullptr) {
        // Across the window, as browsers' information bars; the newest
        // nearest the page.
        gtk_style_context_add_class(style, "shell-bar");
        gtk_box_pack_start(room, bar, FALSE, FALSE, 0);
        // Packing puts a bar last, which is nearest the view in the top room but farthest from it
        // in the bottom one. After A and then B, the bottom room reads B, A downwards.
        if (!top) gtk_box_reorder_child(room, bar, 0);
    } else {
        // GtkOverlay places a child by its alignment; the default, fill, would stretch the bar
        // over the whole view.
        gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(bar, top ? GTK_ALIGN_START : GTK_ALIGN_END);
        gtk_overlay_add_overlay(overlay, bar);
    }
    gtk_widget_show(bar);
    return bar;
}

GtkWidget* overlay_bar_add_text(GtkWidget* bar, std::string_view text)
{
    // The copy supplies the terminating null that a string_view need not have.
    GtkWidget* label = gtk_label_new(std::string(text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
    overlay_bar_add(bar, label);
    return label;
}

GtkWidget* overlay_bar_add_detail(GtkWidget* bar, std::string_view text)
{
    GtkWidget* label = overlay_bar_add_text(bar, text);
    gtk_style_context_add_class(gtk_widget_get_style_context(label), "shell-overlay-detail");
    return label;
}

GtkWidget* overlay_bar_add_button(GtkWidget* bar, std::string_view label, std::function<void()> action)
{
    GtkWidget* button = gtk_button_new_with_label(std::string(label).c_str());
    // The closure takes ownership of the new function; delete_action() frees it.
    g_signal_connect_data(button, "clicked", G_CALLBACK(run_action), new std::function<void()>(std::move(action)),
                          delete_action, GConnectFlags{});
    overlay_bar_add(bar, button);
    return button;
}

void overlay_bar_add(GtkWidget* bar, GtkWidget* widget, bool expand)
{
    gtk_box_pack_start(GTK_BOX(bar), widget, expand, expand, 0);
    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
    gtk_widget_show(widget);
}

void overlay_bar_close_after(GtkWidget* bar, unsigned seconds)
{
    // Destroying the bar earlier drops the timer with it.
    auto& close = attach_state(bar, "shell-overlay-timeout", std::make_unique<CloseTimer>());
    close.bar = bar;
    // The timer counts in milliseconds: 8 seconds become 8000. `close` lives on the bar, so its
    // address holds until the timer fires or the bar goes.
    close.timer.start("shell: close notice", seconds * 1000, close_on_timeout, &close);
}

void overlay_bar_close(GtkWidget* bar)
{
    // The "destroy" handlers run before this returns, so the bar's slot is already free for the
    // caller.
    gtk_widget_destroy(bar);
}

}  // namespace shell
