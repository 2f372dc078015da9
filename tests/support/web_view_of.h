#pragma once

// Test programs reach the web view the shell put into a window: it is the
// window's only web view, somewhere below the shell's own containers.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

inline WebKitWebView* web_view_of(GtkWidget* widget)
{
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
        found = web_view_of(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}
