// The window before its page: the shell draws the splash colour and the mark
// itself, so the window can be on screen before the engine has started, and
// the engine's launch waits for that first frame.

#include "first_frame_gtk.h"

#include <functional>
#include <memory>
#include <utility>

#include "bridge_channel_gtk.h"
#include "overlay_gtk.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

constexpr const char* kCoverKey = "shell-first-paint-cover";
constexpr const char* kCoverWidgetKey = "shell-first-paint-cover-widget";
constexpr const char* kLaunchKey = "shell-first-frame-launch";
// A window that is never drawn still gets its page; long enough that a
// loaded machine's first frame (over a second, seen) comes first.
constexpr guint kGoOnAnywayMilliseconds = 3000;

// The mark of the program's icon (icons/tovane.svg), in its 256-unit box.
constexpr double kMarkBox = 256;
constexpr double kMarkSize = 96;  // logical pixels on screen

void set_colour(cairo_t* cr, const char* text)
{
    GdkRGBA colour;
    gdk_rgba_parse(&colour, text);
    gdk_cairo_set_source_rgba(cr, &colour);
}

gboolean draw_cover(GtkWidget* cover, cairo_t* cr, gpointer)
{
    const double width = gtk_widget_get_allocated_width(cover);
    const double height = gtk_widget_get_allocated_height(cover);
    set_colour(cr, kSplashBackground);
    cairo_paint(cr);

    cairo_translate(cr, (width - kMarkSize) / 2, (height - kMarkSize) / 2);
    cairo_scale(cr, kMarkSize / kMarkBox, kMarkSize / kMarkBox);
    // "t.": the stem with its foot, the bar, the dot.
    set_colour(cr, "#FBF8F3");
    cairo_set_line_width(cr, 32);
    cairo_move_to(cr, 104, 48);
    cairo_line_to(cr, 104, 160);
    cairo_curve_to(cr, 104, 181.33, 114.67, 192, 136, 192);
    cairo_line_to(cr, 152, 192);
    cairo_move_to(cr, 64, 96);
    cairo_line_to(cr, 152, 96);
    cairo_stroke(cr);
    set_colour(cr, "#C6A56A");
    cairo_arc(cr, 188, 188, 20, 0, 2 * G_PI);
    cairo_fill(cr);
    return TRUE;
}

struct Cover {
    Cover() = default;
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;
    ~Cover()
    {
        g_cancellable_cancel(questions.get());
        if (widget != nullptr) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    }

    GtkWidget* widget = nullptr;  // cleared when the widget goes
    GObjectPtr<GCancellable> questions{g_cancellable_new()};
};

struct Question {
    GObjectPtr<GCancellable> cancelled;
    Cover* cover;
};

void on_painted(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Question> question(static_cast<Question*>(data));
    GError* error = nullptr;
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
    g_clear_error(&error);
    if (g_cancellable_is_cancelled(question->cancelled.get())) return;
    // No answer: the page went before it painted, its process ended, or the
    // extension isn't there to answer. The cover goes all the same: what the
    // view shows next is the engine's to draw, and a cover that stayed would
    // hide the page for good.
    Cover& cover = *question->cover;
    if (cover.widget != nullptr) gtk_widget_destroy(cover.widget);
}

// Every page that commits is asked, until one has painted: the first page,
// or the failure page in its place.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& cover = *static_cast<Cover*>(data);
    if (event != WEBKIT_LOAD_COMMITTED || cover.widget == nullptr) return;
    auto* question = new Question{GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cover.questions.get()))),
                                  &cover};
    // Answered by the shell's extension in the page's process (bridge_channel_gtk.h).
    GObjectPtr<WebKitUserMessage> message(
        WEBKIT_USER_MESSAGE(g_object_ref_sink(webkit_user_message_new(SHELL_PAINTED_MESSAGE, nullptr))));
    webkit_web_view_send_message_to_page(view, message.get(), question->cancelled.get(), on_painted, question);
}

struct Launch {
    explicit Launch(std::function<void()> next) : then(std::move(next)) {}
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    std::function<void()> then;
    GtkWidget* window = nullptr;
    SignalHandler drawn;  // on the window
    TimerSource after_frame;
    TimerSource anyway;
};

void go_on(Launch& launch)
{
    launch.drawn.disconnect();
    launch.after_frame.cancel();
    launch.anyway.cancel();
    // The frame leaves for the display before the engine holds the thread.
    gdk_display_flush(gtk_widget_get_display(launch.window));
    // Once only; what it does may end the window, and this with it.
    std::function<void()> then = std::exchange(launch.then, nullptr);
    if (then) then();
}

gboolean on_after_frame(gpointer data)
{
    auto& launch = *static_cast<Launch*>(data);
    launch.after_frame.fired();
    go_on(launch);
    return G_SOURCE_REMOVE;
}

gboolean on_go_on_anyway(gpointer data)
{
    auto& launch = *static_cast<Launch*>(data);
    launch.anyway.fired();
    go_on(launch);
    return G_SOURCE_REMOVE;
}

// Runs while the first frame is drawn; the idle after it, once it is done
// (idle sources come after GTK's drawing).
gboolean on_window_drawn(GtkWidget*, cairo_t*, gpointer data)
{
    auto& launch = *static_cast<Launch*>(data);
    launch.drawn.disconnect();
    launch.after_frame.start("shell: the engine after the first frame", 0, on_after_frame, &launch);
    return GDK_EVENT_PROPAGATE;
}

}  // namespace

void cover_window(ShellWindow& window)
{
    // Nothing light around the view either, while the window takes its size.
    paint_splash_background(GTK_WIDGET(window.window));
    GtkWidget* widget = gtk_drawing_area_new();
    // Drawn into the overlay's window, with no input window of its own:
    // a click in the moment before it goes reaches the page.
    gtk_widget_set_has_window(widget, FALSE);
    g_signal_connect(widget, "draw", G_CALLBACK(draw_cover), nullptr);
    gtk_overlay_add_overlay(window.overlay, widget);
    // Under every bar of the shell's, and no obstacle to input.
    gtk_overlay_reorder_overlay(window.overlay, widget, 0);
    gtk_overlay_set_overlay_pass_through(window.overlay, widget, TRUE);
    gtk_widget_show(widget);
    g_object_set_data(G_OBJECT(window.overlay), kCoverWidgetKey, widget);
}

void uncover_at_first_paint(ShellWindow& window)
{
    auto* widget = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window.overlay), kCoverWidgetKey));
    if (widget == nullptr) return;
    g_object_set_data(G_OBJECT(window.overlay), kCoverWidgetKey, nullptr);
    auto state = std::make_unique<Cover>();
    state->widget = widget;
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&state->widget));
    Cover* cover = &attach_state(GTK_WIDGET(window.view), kCoverKey, std::move(state));
    g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), cover);
}

void after_first_frame(ShellWindow& window, std::function<void()> then)
{
    GtkWidget* toplevel = GTK_WIDGET(window.window);
    Launch& launch = attach_state(toplevel, kLaunchKey, std::make_unique<Launch>(std::move(then)));
    launch.window = toplevel;
    launch.drawn.connect(toplevel, "draw", G_CALLBACK(on_window_drawn), &launch);
    launch.anyway.start("shell: the engine without a frame", kGoOnAnywayMilliseconds, on_go_on_anyway, &launch);
}

}  // namespace shell
