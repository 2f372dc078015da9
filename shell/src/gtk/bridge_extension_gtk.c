/* The shell's side in the engine's web process: one function in the bridge's
 * isolated script world that sends a call to the page's own web view, tagged
 * with what this process knows of the caller, and hands back the host's
 * answer. The host learns which view sent a call from the engine's delivery
 * (the view's "user-message-received"), never from the page. And the answer
 * to the host's question whether a page has painted yet.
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

/* The page's main frame as this process last saw it, on the page. */
static const char main_frame_key[] = "shell-main-frame";

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data)
{
    (void)data;
    if (webkit_frame_is_main_frame(frame))
        g_object_set_data_full(G_OBJECT(page), main_frame_key, g_object_ref(frame), g_object_unref);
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

/* The page's next frame: an animation frame comes just before the paint, and
 * a task queued from it runs after. Asked in the bridge's world, out of the
 * page's reach. */
static const char painted_question[] =
    "(function (done) { requestAnimationFrame(function () { setTimeout(done, 0); }); })";

static void on_painted(gpointer data)
{
    WebKitUserMessage** message = data;
    if (*message == NULL) return;
    WebKitUserMessage* reply = g_object_ref_sink(webkit_user_message_new(SHELL_PAINTED_MESSAGE, NULL));
    webkit_user_message_send_reply(*message, reply);
    g_object_unref(reply);
    g_clear_object(message);
}

/* The page went before it painted: the host's question is let go unanswered
 * (the host hears an error). */
static void forget_question(gpointer data)
{
    WebKitUserMessage** message = data;
    g_clear_object(message);
    g_free(message);
}

static gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data)
{
    (void)data;
    if (g_strcmp0(webkit_user_message_get_name(message), SHELL_PAINTED_MESSAGE) != 0) return FALSE;
    WebKitFrame* frame = g_object_get_data(G_OBJECT(page), main_frame_key);
    /* No document yet: unanswered, the host hears an error. */
    if (frame == NULL) return FALSE;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, bridge_world);
    WebKitUserMessage** asked = g_new0(WebKitUserMessage*, 1);
    *asked = g_object_ref(message);
    JSCValue* done =
        jsc_value_new_function(context, NULL, G_CALLBACK(on_painted), asked, forget_question, G_TYPE_NONE, 0);
    JSCValue* question = jsc_context_evaluate(context, painted_question, -1);
    JSCValue* result = jsc_value_function_call(question, JSC_TYPE_VALUE, done, G_TYPE_NONE);
    jsc_context_clear_exception(context);
    g_clear_object(&result);
    g_object_unref(question);
    g_object_unref(done);
    g_object_unref(context);
    return TRUE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data)
{
    (void)extension;
    (void)data;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    the_extension = extension;
    bridge_world = webkit_script_world_new_with_name(SHELL_BRIDGE_WORLD);
    g_signal_connect(bridge_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
