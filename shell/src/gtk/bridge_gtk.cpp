/*
 * Connects pages in the program's own windows to the host's services on WebKitGTK. A call travels
 * from the page's script as a DOM event to a second script in an isolated world, then through the
 * web process extension as a user message to the host, where the dispatcher's answer goes back the
 * same way as a numbered reply. Events run the other way: the host evaluates a script in the
 * isolated world, which raises a DOM event that the page's script hands to its handler. Labelled
 * views live in one list and the views whose messages are heard in another, and both hold bare
 * pointers that the destroy handlers must remove. The user scripts go into the content manager
 * before a view is made from it, and a view is attached before its first load.
 */
#include "bridge_gtk.h"

#include <algorithm>
#include <string>
#include <utility>

#include "bridge_channel_gtk.h"
#include "gobject_ptr.h"
#include "shell/local_origin.h"

namespace shell {

namespace {

using bridge::Json;

// The isolated world the two scripts share with the web process extension.
constexpr const char* kWorld = SHELL_BRIDGE_WORLD;

// The page's side, in the page's own world. It only packs calls into DOM
// events and unpacks the replies; it holds no authority of its own.
constexpr const char* kPageScript = R"js((() => {
  "use strict";
  if (window.top !== window) return;
  const doc = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const DomEvent = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const calls = new Map();
  const handlers = new Map();
  let nextCall = 1;

  class BridgeError extends Error {
    constructor(code, message) {
      super(message);
      this.name = "ShellBridgeError";
      this.code = code;
    }
  }

  // "<number> <json>": the number pairs a reply or an event with its call or listener.
  const split = (detail) => {
    if (typeof detail !== "string") return null;
    const space = detail.indexOf(" ");
    if (space < 1) return null;
    try {
      return [Number(detail.slice(0, space)), parse(detail.slice(space + 1))];
    } catch (error) {
      return null;
    }
  };

  listen.call(doc, "shell-bridge-reply", (event) => {
    const parts = split(event.detail);
    if (parts === null || !calls.has(parts[0])) return;
    const [id, reply] = parts;
    const call = calls.get(id);
    calls.delete(id);
    if (reply !== null && reply.ok === true) {
      call.resolve(reply.value);
    } else {
      const error = (reply !== null && reply.error) || {code: "failed", message: "the host sent no answer"};
      call.reject(new BridgeError(error.code, error.message));
    }
  });

  listen.call(doc, "shell-bridge-event", (event) => {
    const parts = split(event.detail);
    if (parts === null || !handlers.has(parts[0])) return;
    const [id, delivered] = parts;
    const handler = handlers.get(id);
    try {
      handler({id: id, event: delivered.event, payload: delivered.payload});
    } catch (error) {
      setTimeout(() => { throw error; });
    }
  });

  const invoke = (operation, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = stringify({op: operation, args: args === undefined ? {} : args});
    } catch (error) {
      reject(new BridgeError("invalid", "the arguments cannot be sent: " + error.message));
      return;
    }
    const id = nextCall++;
    calls.set(id, {resolve: resolve, reject: reject});
    dispatch.call(doc, new DomEvent("shell-bridge-call", {detail: id + " " + message}));
  });

  const subscribe = (operation, event, handler) => {
    if (typeof handler !== "function")
      return Promise.reject(new BridgeError("invalid", "the handler must be a function"));
    return invoke(operation, {event: event}).then((id) => {
      handlers.set(id, handler);
      return id;
    });
  };

  Object.defineProperty(window, "__SHELL_BRIDGE__", {
    value: Object.freeze({
      invoke: invoke,
      listen: (event, handler) => subscribe("event:listen", event, handler),
      unlisten: (event, id) => invoke("event:unlisten", {event: event, id: id}).then((value) => {
        handlers.delete(id);
        return value;
      }),
      onAppEvent: (event, handler) => subscribe("app:register_listener", event, handler),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)js";

// The isolated world's side: the only code that can reach the host, through
// the web process extension's function. It keeps oversized calls and floods
// from ever leaving the page.
constexpr const char* kWorldScript = R"js((() => {
  "use strict";
  if (window.top !== window || !(@PAGES@)) return;
  const post = globalThis.@POST@;
  // The host's limit, in the host's unit: bytes of UTF-8. This world's own
  // TextEncoder, which the page cannot replace.
  const maxBytes = @MAX_MESSAGE@;
  const encoder = new TextEncoder();
  const tooLarge = (text) =>
    text.length > maxBytes || (text.length * 3 > maxBytes && encoder.encode(text).length > maxBytes);
  const maxPending = 64;
  let pending = 0;

  const reply = (id, text) => {
    document.dispatchEvent(new CustomEvent("shell-bridge-reply", {detail: id + " " + text}));
  };
  const refuse = (id, code, message) => reply(id, JSON.stringify({ok: false, error: {code: code, message: message}}));

  document.addEventListener("shell-bridge-call", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = detail.slice(0, space);
    if (space < 1 || space > 15 || !/^[0-9]+$/.test(id)) return;
    const message = detail.slice(space + 1);
    if (tooLarge(message)) {
      refuse(id, "invalid", "the call is too large to send: more than " + maxBytes + " bytes of UTF-8");
      return;
    }
    if (typeof post !== "function") {
      refuse(id, "failed", "the host cannot be reached");
      return;
    }
    if (pending >= maxPending) {
      refuse(id, "busy", "too many calls at once");
      return;
    }
    pending++;
    post(message, (text) => {
      pending--;
      if (typeof text === "string") reply(id, text);
      else refuse(id, "failed", "the host sent no answer");
    });
  });
})();
)js";

// Builds the isolated world's script by filling the three markers in its template, each of which
// stands there once. The values go in as bare JavaScript, so the page condition must be a valid
// expression, the function name a valid property name and the limit a plain number.
std::string world_script()
{
    std::string script = kWorldScript;
    // A marker missing from the template makes find() return npos, and replace() then throws
    // std::out_of_range, so template and list must change together. The limit also decides when
    // the script encodes a text to measure it: a UTF-16 unit takes at most three bytes of UTF-8,
    // so with a limit of 300 a text of 100 units passes unencoded, while one of 101 is encoded and
    // counted.
    for (const auto& [marker, value] : {std::pair<std::string, std::string>{"@PAGES@", bridge_pages().condition},
                                        {"@POST@", SHELL_BRIDGE_POST},
                                        {"@MAX_MESSAGE@", std::to_string(bridge::kMaxMessageBytes)}})
        script.replace(script.find(marker), marker.size(), value);
    return script;
}

}  // namespace

// Registers handlers for the offered services only. The handlers and the theme signals below keep
// `this` or references to members, so the host must stay at one address for as long as they can be
// called.
BridgeHost::BridgeHost(const AppDescription& description, const ServiceSet& offered)
    : dispatcher_(description.permissions)
{
    for (Service service : offered) {
        switch (service) {
        case Service::App: services::add_app_service(dispatcher_, description, events_); break;
        case Service::Event:
            // The event service reaches pages only through this callback. Its result is false when
            // the event was not handed to the engine, which deliver() decides.
            services::add_event_service(dispatcher_, events_,
                                        [this](const services::EventHub::Listener& listener, std::string_view event,
                                               const Json& payload) { return deliver(listener, event, payload); });
            break;
        case Service::Path:
            // The identifier is captured by value, so this handler does not depend on how long
            // `description` lives.
            services::add_path_service(dispatcher_, [identifier = description.identifier](std::string_view name) {
                return gtk_well_known_directory(name, identifier);
            });
            break;
        case Service::Resource: services::add_resource_service(dispatcher_, resources_); break;
        case Service::Window: add_window_service(dispatcher_, *this); break;
        case Service::Webview: add_webview_service(dispatcher_, *this); break;
        case Service::Image: add_image_service(dispatcher_, resources_); break;
        // Menus and the tray have no handlers: the dispatcher answers their
        // operations as not supported on this platform.
        case Service::Menu:
        case Service::Tray: break;
        }
    }

    // The one application event: the desktop's theme changed.
    GtkSettings* settings = gtk_settings_get_default();
    // The settings object belongs to GTK and outlives the host; the destructor must take these two
    // handlers off again, or a later theme change would call into freed memory.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_changed), this);
}

// Removes each handler that carries this host as its data. The "load-changed" handlers need no
// loop of their own: attach() puts its view among the callers too, and disconnecting by data takes
// all of the host's handlers off a view at once.
BridgeHost::~BridgeHost()
{
    g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
    for (const auto& view : views_) g_signal_handlers_disconnect_by_data(view->window, this);
    for (WebKitWebView* view : callers_) g_signal_handlers_disconnect_by_data(view, this);
}

// Adds both scripts to a content manager, to run at document start, so the page's script has its
// listeners and its copies of the DOM functions before the page's own scripts can run. The two
// worlds have separate globals but share the document, which is why DOM events can pass between
// them.
void BridgeHost::prepare(WebKitUserContentManager* content)
{
    const BridgePages pages = bridge_pages();
    const char* const pattern[] = {pages.pattern.c_str(), nullptr};
    // A null list means every address to the engine, so with an empty pattern it is the condition
    // inside the world script that decides where calls are taken. `pages` has to outlive the calls
    // below, because the pattern points into its string.
    const char* const* allow = pages.pattern.empty() ? nullptr : pattern;
    WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    // The content manager holds its own reference to an added script, so ours is dropped right
    // after.
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
    WebKitUserScript* world =
        webkit_user_script_new_for_world(world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content, world);
    webkit_user_script_unref(world);
}

// Starts listening to a view, with or without a label; a view without one is heard so that
// answer() can refuse it instead of leaving its calls unanswered. A labelled view comes here
// twice, from the filling of its window and from attach(), and the check keeps the second visit
// from connecting the handlers again.
void BridgeHost::take_calls(WebKitWebView* view)
{
    if (std::find(callers_.begin(), callers_.end(), view) != callers_.end()) return;
    callers_.push_back(view);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), this);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), this);
}

// The list of callers holds no reference to its views, so a dying view must leave it here, or the
// destructor would disconnect handlers from a freed object. A labelled view's entry goes with its
// window instead, in on_window_destroy().
void BridgeHost::on_view_destroy(GtkWidget* view, gpointer data)
{
    auto* host = static_cast<BridgeHost*>(data);
    g_signal_handlers_disconnect_by_data(view, host);
    std::erase(host->callers_, WEBKIT_WEB_VIEW(view));
}

// Gives a view its label, and with it the right to have its calls dispatched. Labels are unique,
// because listeners and resources are forgotten by label; a duplicate is refused before anything
// has changed. Attaching before the first load lets on_load_changed() see that load's commit.
Result<> BridgeHost::attach(std::string label, GtkWindow* window, WebKitWebView* view)
{
    if (find(label) != nullptr) return make_error("a window labelled \"" + label + "\" already exists");
    views_.push_back(std::make_unique<BridgeView>(BridgeView{std::move(label), window, view}));
    take_calls(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    return Result<>::success();
}

// The pointer is to the separately allocated entry, so it stays valid while other views come and
// go, until the view's own window is destroyed. Null if no window has the label.
const BridgeView* BridgeHost::find(std::string_view label) const
{
    for (const auto& view : views_)
        if (view->label == label) return view.get();
    return nullptr;
}

// Returns FALSE for messages of another name, leaving them to other handlers. A bridge call is
// answered before this returns, refusals and malformed calls included, so the page's pending count
// goes down again.
gboolean BridgeHost::on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer host)
{
    if (g_strcmp0(webkit_user_message_get_name(message), SHELL_BRIDGE_MESSAGE) != 0) return FALSE;
    const std::string text = static_cast<BridgeHost*>(host)->answer(view, message);
    // A new user message starts with a floating reference; sinking it makes it ours, for the smart
    // pointer to release once the reply has been sent.
    GObjectPtr<WebKitUserMessage> reply(WEBKIT_USER_MESSAGE(
        g_object_ref_sink(webkit_user_message_new(SHELL_BRIDGE_MESSAGE, g_variant_new("(s)", text.c_str())))));
    webkit_user_message_send_reply(message, reply.get());
    return TRUE;
}

// Checks the sender first, then the shape of the message, and only then reads it. Each failure is
// returned as an encoded error, which reaches the page as a rejected promise.
std::string BridgeHost::answer(WebKitWebView* sender, WebKitUserMessage* message)
{
    // The caller is the view the engine delivered the call to: a view the
    // bridge does not know by label, such as a pop-up, is refused whatever
    // the page in it says or shows.
    auto owner = std::find_if(views_.begin(), views_.end(), [&](const auto& view) { return view->view == sender; });
    if (owner == views_.end()) return bridge::encode_error(bridge::ErrorCode::Denied, "the operation is not allowed here");
    const BridgeView& view = **owner;

    GVariant* parameters = webkit_user_message_get_parameters(message);
    // g_variant_get() below requires a value that matches its format string, so the type has to be
    // checked before it.
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(SHELL_BRIDGE_MESSAGE_TYPE)))
        return bridge::encode_error(bridge::ErrorCode::Invalid, "a call is sent as JSON text");
    guint64 page = 0;
    gboolean main_frame = FALSE;
    const char* frame_uri = nullptr;
    GVariant* text = nullptr;
    // The address is borrowed from `parameters` and must not be freed, while `@ay` hands over a
    // reference to the byte array, released below.
    g_variant_get(parameters, "(tb&s@ay)", &page, &main_frame, &frame_uri, &text);
    gsize size = 0;
    // The bytes carry no terminator, so the length has to travel with the pointer: {"op":"x"}
    // arrives as 10 bytes with `size` 10. An empty array may give a null pointer, which is
    // replaced by an empty text.
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(text, &size, 1));
    // Local content is the main frame of this very page showing the local
    // origin, by the engine's record of the view and the web process's of
    // the frame; never the page's word.
    const bool local = page == webkit_web_view_get_page_id(sender) && main_frame &&
                       is_local_uri(webkit_web_view_get_uri(sender)) && is_local_uri(frame_uri);
    const Caller caller{view.label, view.label, local};
    std::string answer = dispatcher_.handle(caller, std::string_view(data != nullptr ? data : "", size));
    // Released only after the dispatcher is done, since the view of the text it was given points
    // into this array.
    g_variant_unref(text);
    return answer;
}

// Takes ownership of the pair made in deliver() and gives the script's bytes back to the view's
// budget, whether the evaluation succeeded or failed. The counter is shared because the window,
// and the entry holding it, may be gone by the time this runs.
static void on_delivered(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::pair<std::shared_ptr<std::size_t>, std::size_t>> sent(
        static_cast<std::pair<std::shared_ptr<std::size_t>, std::size_t>*>(data));
    *sent->first -= sent->second;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
        g_object_unref(value);
}

// Sends one event to one listener. False means nothing was sent: the view is unknown, it shows no
// local page, or too many bytes are still waiting. True means the script was handed to the engine,
// not that the page's handler has run.
bool BridgeHost::deliver(const services::EventHub::Listener& listener, std::string_view event, const Json& payload)
{
    const BridgeView* view = find(listener.webview);
    if (view == nullptr || !is_local_uri(webkit_web_view_get_uri(view->view))) return false;
    // The text is the listener's number, a space and the JSON, as the page's split() expects:
    // listener 7 gets 7 {"event":"theme-changed","payload":...}. Invalid UTF-8 in the payload is
    // replaced, where the default would throw. The whole text is then dumped a second time as a
    // JSON string in plain ASCII, which makes it a valid JavaScript literal whatever quotes or
    // line separators it contains.
    const std::string detail =
        std::to_string(listener.id) + " " +
        Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The page may have moved on by the time this runs; check again there.
    const std::string script =
        "if (window.top === window && (" + bridge_pages().condition + ")) " +
        "document.dispatchEvent(new CustomEvent(\"shell-bridge-event\", {detail: " + Json(detail).dump(-1, ' ', true) +
        "}));";
    // A page that does not take its events in time gets no more of them.
    if (*view->pending_events + script.size() > services::kMaxPendingEventBytes) return false;
    *view->pending_events += script.size();
    // The budget counts the whole script, not just the payload, and the same size travels with the
    // call: a script of 300 bytes adds 300 above and on_delivered() takes 300 off.
    webkit_web_view_evaluate_javascript(view->view, script.c_str(), static_cast<gssize>(script.size()), kWorld, nullptr,
                                        nullptr, on_delivered,
                                        new std::pair<std::shared_ptr<std::size_t>, std::size_t>(view->pending_events,
                                                                                                 script.size()));
    return true;
}

// Drops what the page registered under this label but leaves the view attached, so the next
// document in it can register again.
void BridgeHost::forget(const BridgeView& view)
{
    events_.forget(view.label);
    resources_.forget(view.label);
}

// Acts only on the commit, when the new document replaces the old; an earlier stage can still fail
// and leave the old page in place with its listeners in use. The count of waiting event bytes is
// not reset, as each evaluation under way still takes its own share off. Views are made with
// settings of their own, so the cache switch affects this one alone.
void BridgeHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* host = static_cast<BridgeHost*>(data);
    // A new document: the listeners and handles of the old one are gone.
    for (const auto& known : host->views_)
        if (known->view == view) host->forget(*known);
    // So a local page must never come back from the back/forward cache, with
    // handlers the host has just forgotten: going back loads it afresh, and it
    // registers them again. (It is served from memory; the cache saves nothing
    // worth the risk.) Remote pages, which never reach the bridge, keep it.
    // The engine decides when the page is left, long after this commit.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view),
                                          !is_local_uri(webkit_web_view_get_uri(view)));
}

// Runs once for each of the two settings, so a change of both sends the event twice. A listener
// that cannot be reached misses the event without keeping it from the others.
void BridgeHost::on_theme_changed(GObject*, GParamSpec*, gpointer data)
{
    auto* host = static_cast<BridgeHost*>(data);
    const Json payload = current_theme();
    for (const auto& listener : host->events_.listeners(services::EventHub::Kind::App, "theme-changed"))
        host->deliver(listener, "theme-changed", payload);
}

// The order matters: the entry is still needed to forget its label and to find its view, so it is
// erased last. Disconnecting the view also removes on_view_destroy(), which is why the view has to
// leave the list of callers here.
void BridgeHost::on_window_destroy(GtkWidget* window, gpointer data)
{
    auto* host = static_cast<BridgeHost*>(data);
    auto gone = std::find_if(host->views_.begin(), host->views_.end(),
                             [&](const auto& view) { return GTK_WIDGET(view->window) == window; });
    if (gone == host->views_.end()) return;
    host->forget(**gone);
    g_signal_handlers_disconnect_by_data((*gone)->view, host);
    std::erase(host->callers_, (*gone)->view);
    host->views_.erase(gone);
}

// Starts from the running program's own file, which the link names whatever the current directory
// is. If the link cannot be read, the choice of folder is made with an empty path.
std::string bridge_extension_folder()
{
    GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
    return bridge::extension_folder(executable ? executable.get() : "", SHELL_BUILD_TREE, SHELL_BUILD_TREE_EXTENSIONS,
                                    SHELL_INSTALLED_EXTENSIONS);
}

}  // namespace shell
