/*
 * Turns key presses, extra mouse buttons and Control with the wheel into actions on a window:
 * reload, history, zoom, find, print and close. A key press passes on_key() up to twice, before
 * the page gets it and after the page has declined it, and the command's stage says which pass
 * acts. When the page has stopped answering, the first pass acts for both. A reload key left to
 * the page is remembered in Keys and looked at again by a timer. Zoom changes also go into a
 * record, from which install_keys() restores the level.
 */
#include "keys_gtk.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "app_handle.h"
#include "closing_gtk.h"
#include "find_bar_gtk.h"
#include "load_recovery_gtk.h"
#include "page_watch_gtk.h"
#include "records_gtk.h"
#include "widget_state_gtk.h"
#include "shell/keys.h"
#include "shell/page_watch.h"
#include "shell/site_settings.h"

namespace shell {

namespace {

constexpr const char* kKeysKey = "shell-keys";

// A reload key the page was asked about first is taken at once when the page
// still hasn't answered the shell's question after kKeyPatience: a page that
// doesn't answer never hands the key back, and users press F5 once.
constexpr auto kReloadCheckMilliseconds =
    static_cast<guint>(std::chrono::milliseconds(kKeyPatience).count() + 200);

// One per window, attached to its top-level widget and handed to the signal handlers as their
// data. It refers to the ShellWindow without owning it.
struct Keys {
    ShellWindow& window;
    WheelZoom wheel;
    // The reload the page was given and hasn't handed back; empty when none is waiting.
    std::optional<KeyAction> reload_with_page;
    TimerSource reload_check;

    explicit Keys(ShellWindow& shown) : window(shown) {}
};

// Read once per run; every window shares it.
KeptRecord& zoom_record(AppHandle& app)
{
    return kept_record(app, kZoomRecordName, "zoom levels", usable_zoom_entry);
}

// Lower-casing first makes R with Shift or Caps Lock the same key as r; Shift is told apart by
// modifiers_of(). Keypad keys count as their main counterparts.
Key key_of(guint keyval)
{
    switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_F5: return Key::F5;
    case GDK_KEY_r: return Key::R;
    case GDK_KEY_Left: return Key::Left;
    case GDK_KEY_Right: return Key::Right;
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add: return Key::Plus;
    case GDK_KEY_equal: return Key::Equal;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract: return Key::Minus;
    case GDK_KEY_0:
    case GDK_KEY_KP_0: return Key::Zero;
    case GDK_KEY_f: return Key::F;
    case GDK_KEY_p: return Key::P;
    case GDK_KEY_w: return Key::W;
    case GDK_KEY_q: return Key::Q;
    default: return Key::Other;
    }
}

// Other state bits, such as Caps Lock and Num Lock, are dropped, so a shortcut matches with a lock
// on: Control with Num Lock gives just kControl.
unsigned modifiers_of(guint state)
{
    unsigned modifiers = 0;
    if (state & GDK_SHIFT_MASK) modifiers |= kShift;
    if (state & GDK_CONTROL_MASK) modifiers |= kControl;
    if (state & GDK_MOD1_MASK) modifiers |= kAlt;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) modifiers |= kSuper;
    return modifiers;
}

int zoom_percent(WebKitWebView* view)
{
    // Rounded, not cut off: a level of 1.15 times 100 comes out just below 115 in floating point
    // and would be cut to 114.
    return static_cast<int>(std::lround(webkit_web_view_get_zoom_level(view) * 100.0));
}

void set_zoom(ShellWindow& window, int percent)
{
    webkit_web_view_set_zoom_level(window.view, percent / 100.0);
    // Only `main` has a label, and so a zoom level kept between runs.
    if (window.label.empty()) return;
    // The default goes in as a JSON null, any other level as a whole percentage, the form
    // install_keys() reads back.
    record_set(zoom_record(window.app), window.label, percent == kZoomDefault ? nlohmann::json() : nlohmann::json(percent));
}

void zoom_by(ShellWindow& window, int steps)
{
    // Positive steps zoom in, negative ones out: -2 skips the first loop and runs the second
    // twice. If the percentage ends where it began, neither the view nor the record is touched.
    int percent = zoom_percent(window.view);
    for (; steps > 0; --steps) percent = zoom_in(percent);
    for (; steps < 0; ++steps) percent = zoom_out(percent);
    if (percent != zoom_percent(window.view)) set_zoom(window, percent);
}

void print_finished(WebKitPrintOperation* operation, gpointer)
{
    g_object_unref(operation);
}

void print(ShellWindow& window)
{
    // This reference is ours to drop: at once if the user doesn't print, otherwise in
    // print_finished(), because the operation has to live while it prints.
    WebKitPrintOperation* operation = webkit_print_operation_new(window.view);
    // The dialog is modal; printing goes on after it closes, until "finished".
    if (webkit_print_operation_run_dialog(operation, window.window) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT)
        g_signal_connect(operation, "finished", G_CALLBACK(print_finished), nullptr);
    else
        g_object_unref(operation);
}

// Returns whether the action was taken.
bool run(Keys& keys, KeyAction action)
{
    ShellWindow& window = keys.window;
    WebKitWebView* view = window.view;
    // A page that doesn't answer would never get to the reload: its process
    // goes, and a new one loads the page.
    const bool reload = action == KeyAction::Reload || action == KeyAction::ReloadBypassingCache;
    if (reload && !page_takes_keys(window)) {
        end_and_reload(view);
        return true;
    }
    switch (action) {
    case KeyAction::Reload: webkit_web_view_reload(view); return true;
    case KeyAction::ReloadBypassingCache: webkit_web_view_reload_bypass_cache(view); return true;
    case KeyAction::Back:
        // With no page to go back to, the action still counts as taken, so the key goes no
        // further.
        if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
        return true;
    case KeyAction::Forward:
        if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
        return true;
    case KeyAction::ZoomIn: zoom_by(window, 1); return true;
    case KeyAction::ZoomOut: zoom_by(window, -1); return true;
    case KeyAction::ZoomReset:
        if (zoom_percent(view) != kZoomDefault) set_zoom(window, kZoomDefault);
        return true;
    case KeyAction::Find: open_find_bar(window); return true;
    case KeyAction::Print: print(window); return true;
    case KeyAction::CloseWindow: request_close(window); return true;
    case KeyAction::CloseAllWindows: request_close_all(window); return true;
    }
    return false;
}

gboolean on_reload_check(gpointer data)
{
    auto& keys = *static_cast<Keys*>(data);
    // The source ends when this callback returns, so the timer is told before run() can do
    // anything else.
    keys.reload_check.fired();
    // Emptied before it is used, so one key press gives one reload at most. If the page answers
    // again by now, it has had its chance at the key and the reload is dropped.
    const std::optional<KeyAction> action = std::exchange(keys.reload_with_page, std::nullopt);
    if (action && !page_takes_keys(keys.window)) run(keys, *action);
    return G_SOURCE_REMOVE;
}

bool is_reload(KeyAction action)
{
    return action == KeyAction::Reload || action == KeyAction::ReloadBypassingCache;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, Keys& keys, KeyStage stage)
{
    const std::optional<KeyCommand> command = command_for_key(key_of(event->keyval), modifiers_of(event->state));
    if (!command) return GDK_EVENT_PROPAGATE;
    // A page that doesn't answer never declines a key: the shell's act at once.
    const KeyStage when = page_takes_keys(keys.window) ? command->stage : KeyStage::BeforePage;
    // Take a reload whose stage is AfterPage: the first pass differs, so the key is remembered,
    // the timer starts and the page gets the event. If the page declines it, the second pass
    // matches and runs it.
    if (when != stage) {
        // On its way to the page: taken anyway if the page turns out not to answer.
        if (stage == KeyStage::BeforePage && is_reload(command->action)) {
            keys.reload_with_page = command->action;
            keys.reload_check.start("shell: a reload key the page has", kReloadCheckMilliseconds, on_reload_check,
                                    &keys);
        }
        return GDK_EVENT_PROPAGATE;
    }
    if (stage == KeyStage::AfterPage && is_reload(command->action)) {
        // The page handed it back.
        keys.reload_with_page.reset();
        // Without this the timer could reload a second time if the page stopped answering
        // meanwhile.
        keys.reload_check.cancel();
    }
    return run(keys, command->action) ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
}

gboolean on_key_before_page(GtkWidget* widget, GdkEventKey* event, gpointer keys)
{
    return on_key(widget, event, *static_cast<Keys*>(keys), KeyStage::BeforePage);
}

// Runs only when nothing before, the page included, took the key.
gboolean on_key_after_page(GtkWidget* widget, GdkEventKey* event, gpointer keys)
{
    return on_key(widget, event, *static_cast<Keys*>(keys), KeyStage::AfterPage);
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer keys)
{
    const std::optional<KeyAction> action = action_for_mouse_button(event->button);
    if (!action) return GDK_EVENT_PROPAGATE;
    // Press and release both come here, as do the extra events of a double click. Just the plain
    // press acts, but all are stopped, so the page doesn't see half a click.
    if (event->type == GDK_BUTTON_PRESS) run(*static_cast<Keys*>(keys), *action);
    return GDK_EVENT_STOP;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    // Shift makes no difference here, but Alt or Super held with Control leaves the scroll to the
    // page.
    if ((modifiers_of(event->state) & ~unsigned{kShift}) != kControl) return GDK_EVENT_PROPAGATE;
    auto& keys = *static_cast<Keys*>(data);
    double delta = 0;
    // A wheel notch gets the sign GDK gives smooth scrolling, negative for up, so both kinds feed
    // the same WheelZoom. Sideways scrolling is passed on.
    switch (event->direction) {
    case GDK_SCROLL_UP: delta = -1; break;
    case GDK_SCROLL_DOWN: delta = 1; break;
    case GDK_SCROLL_SMOOTH: delta = event->delta_y; break;
    default: return GDK_EVENT_PROPAGATE;
    }
    // A small movement may give no step yet; the event is stopped all the same, so the page
    // doesn't scroll while Control is held.
    if (const int steps = keys.wheel.steps(delta); steps != 0) zoom_by(keys.window, steps);
    return GDK_EVENT_STOP;
}

}  // namespace

void install_keys(ShellWindow& window)
{
    Keys* keys = &attach_state(GTK_WIDGET(window.window), kKeysKey, std::make_unique<Keys>(window));

    // The kept level goes straight to the view, not through set_zoom(), which would write it to
    // the record again.
    const nlohmann::json& levels = zoom_record(window.app).entries();
    if (const auto found = levels.find(window.label); found != levels.end())
        webkit_web_view_set_zoom_level(window.view, found->get<int>() / 100.0);

    // The plain connection runs before GTK's own handler passes the key to the focused widget, the
    // later one after it.
    g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_key_before_page), keys);
    g_signal_connect_after(window.window, "key-press-event", G_CALLBACK(on_key_after_page), keys);
    // Connected ahead of the view's own handlers, so an event stopped here doesn't reach the page.
    g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_button), keys);
    g_signal_connect(window.view, "button-release-event", G_CALLBACK(on_button), keys);
    g_signal_connect(window.view, "scroll-event", G_CALLBACK(on_scroll), keys);
}

}  // namespace shell
