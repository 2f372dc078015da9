/* The bridge's side in the engine's web process: one function in the bridge's
 * isolated script world that sends a call to the page's own web view, tagged
 * with what this process knows of the caller, and hands back the host's
 * answer. The host learns which view sent a call from the engine's delivery
 * (the view's "user-message-received"), never from the page.
 *
 * Built as C into a module of its own that needs only GLib, JavaScriptCore
 * and the engine's web extension library, so that it loads into the sandboxed
 * web process as it is. */

#include <webkit2/webkit-web-extension.h>

#include "bridge_channel_gtk.h"

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension);

static WebKitWebExtension* the_extension;
/* The bridge's world lives as long as the process. */
static WebKitScriptWorld* bridge_world;

/* Who defined a function: the page, and the frame whose global object holds
 * it (gone when the frame goes). */
typedef struct {
    guint64 page_id;
    GWeakRef frame;
} Origin;

static void origin_free(gpointer data)
{
    Origin* origin = data;
    g_weak_ref_clear(&origin->frame);
    g_free(origin);
}

static void answer(JSCValue* done, const char* text)
{
    JSCValue* result = text != NULL ? jsc_value_function_call(done, G_TYPE_STRING, text, G_TYPE_NONE)
                                    : jsc_value_function_call(done, G_TYPE_NONE);
    g_clear_object(&result);
    jsc_context_clear_exception(jsc_value_get_context(done));
}

static void on_reply(GObject* page, GAsyncResult* result, gpointer data)
{
    JSCValue* done = data;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, NULL);
    const char* text = NULL;
    if (reply != NULL) {
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (parameters != NULL && g_variant_is_of_type(parameters, G_VARIANT_TYPE(SHELL_BRIDGE_REPLY_TYPE)))
            g_variant_get(parameters, "(&s)", &text);
    }
    answer(done, text);
    g_clear_object(&reply);
    g_object_unref(done);
}

static void post(JSCValue* text, JSCValue* done, gpointer data)
{
    const Origin* origin = data;
    if (!jsc_value_is_function(done)) return;
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, origin->page_id);
    WebKitFrame* frame = g_weak_ref_get((GWeakRef*)&origin->frame);
    if (page == NULL || frame == NULL || !jsc_value_is_string(text)) {
        g_clear_object(&frame);
        answer(done, NULL);
        return;
    }
    const char* uri = webkit_frame_get_uri(frame);
    GBytes* bytes = jsc_value_to_string_as_bytes(text);
    GVariant* parameters =
        g_variant_new("(tbs@ay)", origin->page_id, webkit_frame_is_main_frame(frame) ? TRUE : FALSE,
                      uri != NULL ? uri : "", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    g_bytes_unref(bytes);
    g_object_unref(frame);
    WebKitUserMessage* message = webkit_user_message_new(SHELL_BRIDGE_MESSAGE, parameters);
    g_object_ref_sink(message);
    webkit_web_page_send_message_to_view(page, message, NULL, on_reply, g_object_ref(done));
    g_object_unref(message);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    (void)data;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    Origin* origin = g_new0(Origin, 1);
    origin->page_id = webkit_web_page_get_id(page);
    g_weak_ref_init(&origin->frame, frame);
    JSCValue* function = jsc_value_new_function(context, SHELL_BRIDGE_POST, G_CALLBACK(post), origin, origin_free,
                                                G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, SHELL_BRIDGE_POST, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    the_extension = extension;
    bridge_world = webkit_script_world_new_with_name(SHELL_BRIDGE_WORLD);
    g_signal_connect(bridge_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
}
