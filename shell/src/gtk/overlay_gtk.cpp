#include "overlay_gtk.h"

#include "widget_state_gtk.h"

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
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

void run_action(GtkButton*, gpointer action)
{
    // Copy first: the action may destroy the button and the stored function with it.
    std::function<void()> run = *static_cast<std::function<void()>*>(action);
    run();
}

void delete_action(gpointer action, GClosure*)
{
    delete static_cast<std::function<void()>*>(action);
}

struct CloseTimer {
    GtkWidget* bar;
    TimerSource timer;
};

gboolean close_on_timeout(gpointer data)
{
    auto& close = *static_cast<CloseTimer*>(data);
    close.timer.fired();
    gtk_widget_destroy(close.bar);
    return G_SOURCE_REMOVE;
}

constexpr const char* kSlotKey = "shell-overlay-slot";

void leave_slot(GtkWidget* bar, gpointer overlay)
{
    const auto* slot = static_cast<const char*>(g_object_get_data(G_OBJECT(bar), kSlotKey));
    if (g_object_get_data(G_OBJECT(overlay), slot) == bar) g_object_set_data(G_OBJECT(overlay), slot, nullptr);
}

}  // namespace

void paint_splash_background(GtkWidget* window)
{
    install_style_once();
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "shell-splash-background");
}

GtkWidget* overlay_slot_bar(GtkOverlay* overlay, const char* slot)
{
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), slot));
}

GtkWidget* overlay_bar_new(GtkOverlay* overlay, OverlayEdge edge, const char* slot)
{
    if (GtkWidget* previous = overlay_slot_bar(overlay, slot)) overlay_bar_close(previous);
    GtkWidget* bar = overlay_bar_new(overlay, edge);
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
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "shell-overlay");
    gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bar, edge == OverlayEdge::Top ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_overlay_add_overlay(overlay, bar);
    gtk_widget_show(bar);
    return bar;
}

GtkWidget* overlay_bar_add_text(GtkWidget* bar, std::string_view text)
{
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
    close.timer.start("shell: close notice", seconds * 1000, close_on_timeout, &close);
}

void overlay_bar_close(GtkWidget* bar)
{
    gtk_widget_destroy(bar);
}

}  // namespace shell
