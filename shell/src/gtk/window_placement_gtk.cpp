// A window's size and place on screen: the decisions of shell/window_state.h
// applied to the GTK window, and its state kept in the record when it changes.

#include "window_placement_gtk.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstring>
#include <string_view>
#include <vector>

#include "records_gtk.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

constexpr const char* kPlacementKey = "shell-window-placement";
// A change of maximised state is written once it has settled for this long.
constexpr guint kSettleMilliseconds = 1000;

KeptRecord& window_record(AppHandle& app)
{
    return kept_record(app, kWindowRecordName, "window sizes", usable_window_entry);
}

struct Tracked {
    explicit Tracked(ShellWindow& shown) : window(shown) {}
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    ShellWindow& window;
    WindowState state;
    TimerSource settle;
};

bool places_windows(GdkDisplay* display)
{
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

// The monitor the window will open on: where it was, else the primary one.
GdkMonitor* opening_monitor(GdkDisplay* display, const std::optional<WindowState>& kept)
{
    if (kept && kept->position && places_windows(display))
        return gdk_display_get_monitor_at_point(display, kept->position->x, kept->position->y);
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Where the frames of the program's other windows on this screen are (any
// copy of it: a window's class is the program's name), from the window
// manager's list of windows.
std::vector<Point> program_windows(GdkDisplay* display)
{
    std::vector<Point> corners;
#ifdef GDK_WINDOWING_X11
    if (!places_windows(display)) return corners;
    const char* program = g_get_prgname();
    GList* stack = gdk_screen_get_window_stack(gdk_display_get_default_screen(display));
    gdk_x11_display_error_trap_push(display);  // a window may go meanwhile
    for (GList* item = stack; item != nullptr; item = item->next) {
        auto* window = GDK_WINDOW(item->data);
        GdkAtom type = GDK_NONE;
        gint format = 0;
        gint length = 0;
        guchar* data = nullptr;
        // WM_CLASS: the instance name, a zero, the class name.
        if (gdk_property_get(window, gdk_atom_intern_static_string("WM_CLASS"),
                             gdk_atom_intern_static_string("STRING"), 0, 256, FALSE, &type, &format, &length,
                             &data) &&
            data != nullptr && program != nullptr &&
            std::string_view(reinterpret_cast<const char*>(data),
                             strnlen(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))) ==
                program) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(window, &frame);
            corners.push_back({frame.x, frame.y});
        }
        g_free(data);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    g_list_free_full(stack, g_object_unref);
#else
    (void)display;
#endif
    return corners;
}

void observe(Tracked& tracked);

void write_state(Tracked& tracked)
{
    tracked.settle.cancel();
    KeptRecord& record = window_record(tracked.window.app);
    const nlohmann::json& entries = record.entries();
    if (const auto found = entries.find(tracked.window.label);
        found != entries.end() && window_state_of(*found) == tracked.state)
        return;
    record_set(record, tracked.window.label, window_entry(tracked.state));
}

gboolean on_settled(gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    tracked.settle.fired();
    observe(tracked);
    write_state(tracked);
    return G_SOURCE_REMOVE;
}

void changed(Tracked& tracked)
{
    tracked.settle.start("shell: keep window state", kSettleMilliseconds, on_settled, &tracked);
}

// Size and place are taken only while the window is neither maximised nor
// full screen: those are what it comes back to. A window hidden while the
// program's close asks the others has no place on screen to read.
void observe(Tracked& tracked)
{
    GtkWidget* widget = GTK_WIDGET(tracked.window.window);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window == nullptr || !gtk_widget_get_mapped(widget)) return;
    const GdkWindowState flags = gdk_window_get_state(gdk_window);
    tracked.state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if ((flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                  GDK_WINDOW_STATE_TILED)) != 0)
        return;
    GtkWindow* window = tracked.window.window;
    gtk_window_get_size(window, &tracked.state.size.width, &tracked.state.size.height);
    if (places_windows(gtk_widget_get_display(widget))) {
        Point at;
        gtk_window_get_position(window, &at.x, &at.y);
        tracked.state.position = at;
    }
}

// Maximising is kept at once; the size it had is the one last seen.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) == 0) return FALSE;
    tracked.state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    changed(tracked);
    return FALSE;
}

// Closing writes the window as it is now.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    observe(tracked);
    write_state(tracked);
    return FALSE;
}

// Read as the window's size changes (a window being closed has already lost
// its size on screen); written when it goes.
void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data)
{
    observe(*static_cast<Tracked*>(data));
}

void on_destroy(GtkWidget*, gpointer data)
{
    write_state(*static_cast<Tracked*>(data));
}

}  // namespace

void install_window_placement(ShellWindow& window, Extent requested, Extent minimum)
{
    const nlohmann::json& kept_states = window_record(window.app).entries();
    std::optional<WindowState> kept;
    if (const auto found = kept_states.find(window.label); found != kept_states.end()) kept = window_state_of(*found);

    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window));
    Area work_area{0, 0, requested.width + kFrameAllowance.width, requested.height + kFrameAllowance.height};
    if (GdkMonitor* monitor = opening_monitor(display, kept)) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        work_area = {area.x, area.y, area.width, area.height};
    }
    Placement placement = place_window(requested, minimum, work_area, kept);
    // Another copy's window where this one would open: a step aside, so the
    // user sees it arrive. (The window manager places one with no place kept.)
    if (!placement.maximized) {
        const std::vector<Point> others = program_windows(display);
        if (placement.position)
            placement.position = cascade(*placement.position, placement.size, work_area, others);
        else if (!others.empty())
            placement.position = cascade(others.front(), placement.size, work_area, others);
    }

    gtk_window_set_default_size(window.window, placement.size.width, placement.size.height);
    if (minimum.width > 0 || minimum.height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(window.overlay), placement.minimum.width, placement.minimum.height);
    if (placement.position) gtk_window_move(window.window, placement.position->x, placement.position->y);
    if (placement.maximized) gtk_window_maximize(window.window);

    auto state = std::make_unique<Tracked>(window);
    state->state = WindowState{placement.size, placement.maximized, placement.position};
    // Before attach_state's own "destroy" handler, which deletes the state.
    g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), state.get());
    Tracked* tracked = &attach_state(GTK_WIDGET(window.window), kPlacementKey, std::move(state));
    g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), tracked);
    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), tracked);
    g_signal_connect(window.window, "size-allocate", G_CALLBACK(on_size_allocate), tracked);
}

void note_window_placement(ShellWindow& window)
{
    if (Tracked* tracked = state_of<Tracked>(GTK_WIDGET(window.window), kPlacementKey)) observe(*tracked);
}

}  // namespace shell
