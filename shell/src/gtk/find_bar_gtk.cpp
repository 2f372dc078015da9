/*
 * Searches the page of a window from a bar floating over it. Typing in the entry starts a search
 * and a count in the view's find controller; the answers come back as the controller's signals,
 * which write the number of matches into the bar's label. The bar leads to its entry and the entry
 * to the label through data keys on the widgets, so a second opening finds the first bar again.
 */
#include "find_bar_gtk.h"

#include <string>

#include "app_handle.h"
#include "overlay_gtk.h"
#include "shell/keys.h"

namespace shell {

namespace {

constexpr const char* kFindBarKey = "shell-find-bar";
constexpr const char* kEntryKey = "shell-find-entry";
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

WebKitFindController* finder(ShellWindow& window)
{
    return webkit_web_view_get_find_controller(window.view);
}

void on_text_changed(GtkEditable* entry, gpointer data)
{
    auto& window = *static_cast<ShellWindow*>(data);
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    // An emptied entry ends the search, which also takes the highlights off the page, and clears
    // the old count.
    if (*text == '\0') {
        webkit_find_controller_search_finish(finder(window));
        gtk_label_set_text(GTK_LABEL(g_object_get_data(G_OBJECT(entry), "shell-find-count")), "");
        return;
    }
    // G_MAXUINT sets no practical limit on the matches. The count is asked for separately and
    // reaches the label through on_counted().
    webkit_find_controller_search(finder(window), text, kFindOptions, G_MAXUINT);
    webkit_find_controller_count_matches(finder(window), text, kFindOptions, G_MAXUINT);
}

void on_counted(WebKitFindController*, guint matches, gpointer label)
{
    gtk_label_set_text(GTK_LABEL(label), match_count_text(matches).c_str());
}

void on_not_found(WebKitFindController*, gpointer label)
{
    gtk_label_set_text(GTK_LABEL(label), match_count_text(0).c_str());
}

void close_find_bar(ShellWindow& window)
{
    GtkWidget* bar = overlay_slot_bar(window.overlay, kFindBarKey);
    if (bar == nullptr) return;
    webkit_find_controller_search_finish(finder(window));
    overlay_bar_close(bar);
    // Typing goes back to the page, not to an entry that is closing.
    gtk_widget_grab_focus(GTK_WIDGET(window.view));
}

gboolean on_entry_key(GtkWidget* entry, GdkEventKey* event, gpointer data)
{
    auto& window = *static_cast<ShellWindow*>(data);
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    switch (event->keyval) {
    case GDK_KEY_Escape: close_find_bar(window); return GDK_EVENT_STOP;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        // An empty entry has nothing to step through, but the key is still stopped below.
        // Otherwise Enter goes forward and Shift+Enter back, past either end of the page too
        // (kFindOptions wraps around).
        if (*gtk_entry_get_text(GTK_ENTRY(entry)) != '\0') {
            if (shift)
                webkit_find_controller_search_previous(finder(window));
            else
                webkit_find_controller_search_next(finder(window));
        }
        return GDK_EVENT_STOP;
    default: return GDK_EVENT_PROPAGATE;
    }
}

}  // namespace

void open_find_bar(ShellWindow& window)
{
    if (GtkWidget* bar = overlay_slot_bar(window.overlay, kFindBarKey)) {
        GtkWidget* entry = GTK_WIDGET(g_object_get_data(G_OBJECT(bar), kEntryKey));
        gtk_widget_grab_focus(entry);  // selects the text, ready to type over
        return;
    }

    GtkWidget* bar = overlay_bar_new(window.overlay, OverlayEdge::FloatingTop, kFindBarKey);
    gtk_widget_set_halign(bar, GTK_ALIGN_END);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Find in page");
    overlay_bar_add(bar, entry, true);
    g_object_set_data(G_OBJECT(bar), kEntryKey, entry);
    GtkWidget* count = overlay_bar_add_detail(bar, "");
    // Set before "changed" is connected, since on_text_changed() takes the label from the entry.
    g_object_set_data(G_OBJECT(entry), "shell-find-count", count);
    ShellWindow* shell_window = &window;
    overlay_bar_add_button(bar, "Close", [shell_window] { close_find_bar(*shell_window); });

    // Both handlers, like the Close button, hold the window by address, so the ShellWindow has to
    // outlive the bar.
    g_signal_connect(entry, "changed", G_CALLBACK(on_text_changed), &window);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_entry_key), &window);
    // The controller lives as long as the view; these go with the label.
    g_signal_connect_object(finder(window), "counted-matches", G_CALLBACK(on_counted), count, GConnectFlags{});
    g_signal_connect_object(finder(window), "failed-to-find-text", G_CALLBACK(on_not_found), count, GConnectFlags{});
    gtk_widget_grab_focus(entry);
}

}  // namespace shell
