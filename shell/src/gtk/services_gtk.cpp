// The services that need the platform: windows, web views and images on GTK,
// and the well-known directories from GLib.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bridge_gtk.h"
#include "engine_tuning_gtk.h"

namespace shell {

namespace {

using bridge::CallError;
using bridge::Dispatcher;
using bridge::ErrorCode;
using bridge::Json;

// Kind under which the image operations store and look up their entries in the resource table.
// image_of() casts an entry straight to GdkPixbuf, so nothing but a pixbuf may be added under it.
constexpr const char* kImage = "image";
// Decoded images stay below this many pixels (64 MiB of RGBA).
constexpr long kMaxImagePixels = 4096L * 4096L;
// Limit on the file itself, 33,554,432 bytes, apart from the limit on decoded pixels: a small
// compressed file can still declare a huge image, which on_size_prepared() deals with.
constexpr gsize kMaxImageFileBytes = 32u << 20;

// The window an operation is about: "label" when given, else the caller's.
const BridgeView& target(const BridgeHost& host, const Caller& caller, const Json& args)
{
    // An unknown label is an error instead of falling back to the caller's window, so a mistyped
    // label can't act on the wrong one. Without "label", a call from window "main" looks up
    // "main".
    const std::string label = bridge::optional_string_arg(args, "label", caller.window_label);
    const BridgeView* view = host.find(label);
    if (view == nullptr) throw CallError(ErrorCode::Invalid, "no window labelled \"" + label + "\"");
    return *view;
}

// GTK creates the GdkWindow only when the widget is realized, so this is null before then.
// Operations that ask GDK go through here and fail with a clear error instead of passing null on.
GdkWindow* realized(const BridgeView& view)
{
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view.window));
    if (window == nullptr) throw CallError(ErrorCode::Failed, "the window is not on screen yet");
    return window;
}

// GTK's scale is a whole number, so the products in point() and extent() stay exact integers.
int scale_of(const BridgeView& view)
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(view.window));
}

// Positions and sizes are reported in physical pixels.
Json point(int x, int y, int scale)
{
    return {{"x", x * scale}, {"y", y * scale}};
}

// GTK and GDK give logical units; a window 800 x 600 at scale 2 is reported as 1600 x 1200.
// Callers must pass unscaled values, or the factor is applied twice.
Json extent(int width, int height, int scale)
{
    return {{"width", width * scale}, {"height", height * scale}};
}

// Gives JSON null for a null monitor, so callers can pass on GDK's answer unchecked, for instance
// when no primary monitor is configured. The monitor's own scale is used, not that of a window.
Json describe_monitor(GdkMonitor* monitor)
{
    if (monitor == nullptr) return nullptr;
    GdkRectangle geometry;
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // The work area is one flat object with x, y, width and height, made by merging the two
    // helpers' results, while the full geometry is split into "position" and "size".
    Json work = point(work_area.x, work_area.y, scale);
    work.update(extent(work_area.width, work_area.height, scale));
    return {{"name", model != nullptr ? Json(model) : Json(nullptr)},
            {"position", point(geometry.x, geometry.y, scale)},
            {"size", extent(geometry.width, geometry.height, scale)},
            {"scale_factor", scale},
            {"work_area", work}};
}

// Registers the yes/no questions about a window from two tables: the first tests bits of the GDK
// window state, the second calls a GTK getter. A new question of either sort needs just a row.
void add_window_state_reads(Dispatcher& dispatcher, const BridgeHost& host)
{
    struct StateRead {
        const char* operation;
        GdkWindowState flag;
    };
    const StateRead reads[] = {
        {"window:is_fullscreen", GDK_WINDOW_STATE_FULLSCREEN},
        {"window:is_minimized", GDK_WINDOW_STATE_ICONIFIED},
        {"window:is_maximized", GDK_WINDOW_STATE_MAXIMIZED},
        {"window:is_always_on_top", GDK_WINDOW_STATE_ABOVE},
    };
    for (const StateRead& read : reads) {
        // The flag is copied into the lambda because the table is a local array, gone once this
        // function returns, while the handler runs later. Only the host is held by reference.
        dispatcher.add(read.operation, [&host, flag = read.flag](const Caller& caller, const Json& args) {
            return Json((gdk_window_get_state(realized(target(host, caller, args))) & flag) != 0);
        });
    }

    // These need only the GTK widget, not its GdkWindow, so unlike the state reads above they also
    // answer for a window that isn't realized yet.
    struct WidgetRead {
        const char* operation;
        gboolean (*read)(GtkWindow*);
    };
    const WidgetRead widget_reads[] = {
        {"window:is_focused", gtk_window_is_active},
        {"window:is_decorated", gtk_window_get_decorated},
        {"window:is_resizable", gtk_window_get_resizable},
        // GTK offers maximising exactly for resizable windows.
        {"window:is_maximizable", gtk_window_get_resizable},
        {"window:is_closable", gtk_window_get_deletable},
        {"window:is_visible", [](GtkWindow* window) { return gtk_widget_get_visible(GTK_WIDGET(window)); }},
        {"window:is_enabled", [](GtkWindow* window) { return gtk_widget_get_sensitive(GTK_WIDGET(window)); }},
        // Normal top-level windows can always be minimised; GTK has no switch.
        {"window:is_minimizable", [](GtkWindow*) -> gboolean { return TRUE; }},
    };
    for (const WidgetRead& read : widget_reads) {
        dispatcher.add(read.operation, [&host, fn = read.read](const Caller& caller, const Json& args) {
            // gboolean is an int, so without the comparison the page would get the number 0 or 1
            // instead of false or true.
            return Json(fn(target(host, caller, args).window) != FALSE);
        });
    }
}

}  // namespace

// The handlers keep a reference to `host`, which must therefore outlive the dispatcher's use of
// them. Each call looks its window up again by label, so no handler holds on to a view between
// calls.
void add_window_service(Dispatcher& dispatcher, const BridgeHost& host)
{
    dispatcher.add("window:list", [&host](const Caller&, const Json&) {
        Json labels = Json::array();
        for (const auto& view : host.views()) labels.push_back(view->label);
        return labels;
    });
    dispatcher.add("window:scale_factor", [&host](const Caller& caller, const Json& args) {
        return Json(scale_of(target(host, caller, args)));
    });
    dispatcher.add("window:inner_position", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        int x = 0;
        int y = 0;
        // The origin is where the window's content starts on the screen; window:outer_position
        // uses the frame extents instead, which take in the window manager's title bar and
        // borders.
        gdk_window_get_origin(realized(view), &x, &y);
        return point(x, y, scale_of(view));
    });
    dispatcher.add("window:outer_position", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        GdkRectangle frame;
        gdk_window_get_frame_extents(realized(view), &frame);
        return point(frame.x, frame.y, scale_of(view));
    });
    dispatcher.add("window:inner_size", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        // Read from the widget's allocation, so this works without a GdkWindow, while
        // window:outer_size must ask GDK for the frame and fails until the window is realized.
        return extent(gtk_widget_get_allocated_width(GTK_WIDGET(view.window)),
                      gtk_widget_get_allocated_height(GTK_WIDGET(view.window)), scale_of(view));
    });
    dispatcher.add("window:outer_size", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        GdkRectangle frame;
        gdk_window_get_frame_extents(realized(view), &frame);
        return extent(frame.width, frame.height, scale_of(view));
    });
    dispatcher.add("window:title", [&host](const Caller& caller, const Json& args) {
        const char* title = gtk_window_get_title(target(host, caller, args).window);
        // GTK returns null for a window whose title was never set; the page gets an empty string
        // then.
        return Json(title != nullptr ? title : "");
    });
    dispatcher.add("window:theme", [](const Caller&, const Json&) { return Json(current_theme()); });
    dispatcher.add("window:current_monitor", [&host](const Caller& caller, const Json& args) {
        GdkWindow* window = realized(target(host, caller, args));
        // A window may span several monitors; GDK picks the one that holds the largest part of it.
        return describe_monitor(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window));
    });
    dispatcher.add("window:primary_monitor", [](const Caller&, const Json&) {
        return describe_monitor(gdk_display_get_primary_monitor(gdk_display_get_default()));
    });
    dispatcher.add("window:available_monitors", [](const Caller&, const Json&) {
        GdkDisplay* display = gdk_display_get_default();
        Json monitors = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
        return monitors;
    });
    dispatcher.add("window:monitor_from_point", [](const Caller&, const Json& args) {
        // Physical pixels in, as everywhere; GDK places monitors in logical ones.
        const double x = bridge::number_arg(args, "x");
        // The coordinates are read as doubles, so a fractional point from the page is compared as
        // it is, without rounding.
        const double y = bridge::number_arg(args, "y");
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            // Each monitor's logical rectangle is scaled up to meet the physical point. The far
            // edges are excluded: a monitor at x 0, 1920 wide at scale 2, covers 0 up to but not
            // including 3840, so a point at 3840 falls to a neighbour that starts there. The first
            // match wins.
            if (x >= geometry.x * scale && x < (geometry.x + geometry.width) * scale && y >= geometry.y * scale &&
                y < (geometry.y + geometry.height) * scale)
                return describe_monitor(monitor);
        }
        // The point lies on no monitor, which is an ordinary answer and not an error.
        return Json(nullptr);
    });
    dispatcher.add("window:cursor_position", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        // The pointer is taken from the seat of the window's own display, hence the need for a
        // realized window. The position that follows is relative to the screen, not to the window.
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(realized(view))));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return point(x, y, scale_of(view));
    });
    add_window_state_reads(dispatcher, host);
    // Activities and scenes belong to mobile platforms; a desktop window has neither.
    dispatcher.add("window:activity_name", [](const Caller&, const Json&) { return Json(nullptr); });
    dispatcher.add("window:scene_name", [](const Caller&, const Json&) { return Json(nullptr); });

    dispatcher.add("window:toggle_maximize", [&host](const Caller& caller, const Json& args) {
        GtkWindow* window = target(host, caller, args).window;
        // Maximising is a request to the window manager, carried out later. The handler therefore
        // returns null and not the new state; a page that needs it asks window:is_maximized
        // afterwards.
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return Json(nullptr);
    });
    // The service can do more than the program grants: setting the title is
    // here, and the grant decides whether any page may use it.
    dispatcher.add("window:set_title", [&host](const Caller& caller, const Json& args) {
        gtk_window_set_title(target(host, caller, args).window, bridge::string_arg(args, "title").c_str());
        return Json(nullptr);
    });
}

namespace {

// Clears the open mark however the inspector was closed, by the toggle or by the user in its own
// window. Without this, the toggle after a manual close would try to close an inspector that is
// already gone.
void on_inspector_closed(WebKitWebInspector* inspector, gpointer)
{
    g_object_set_data(G_OBJECT(inspector), "shell-devtools-open", nullptr);
}

}  // namespace

void add_webview_service(Dispatcher& dispatcher, const BridgeHost& host)
{
    dispatcher.add("webview:list", [&host](const Caller&, const Json&) {
        Json views = Json::array();
        // A window and its web view share one label, so both fields carry the same value.
        for (const auto& view : host.views()) views.push_back({{"label", view->label}, {"window", view->label}});
        return views;
    });
    dispatcher.add("webview:position", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        int x = 0;
        int y = 0;
        // The position is relative to the window's top left corner, not to the screen. GTK stores
        // nothing when the widgets aren't realized, so x and y start at 0 and the answer is then
        // 0, 0.
        gtk_widget_translate_coordinates(GTK_WIDGET(view.view), GTK_WIDGET(view.window), 0, 0, &x, &y);
        return point(x, y, scale_of(view));
    });
    dispatcher.add("webview:size", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        return extent(gtk_widget_get_allocated_width(GTK_WIDGET(view.view)),
                      gtk_widget_get_allocated_height(GTK_WIDGET(view.view)), scale_of(view));
    });
    // Returns whether the inspector is open after the call. The state lives in two marks on the
    // inspector object: "open" follows the inspector, "watched" stays once set. A first call
    // connects the signal, sets both marks and shows it (true); a second closes it (false), and
    // the signal clears "open"; a third shows it again without connecting twice.
    dispatcher.add("webview:toggle_devtools", [&host](const Caller& caller, const Json& args) {
        const BridgeView& view = target(host, caller, args);
        // WebKit offers the inspector only while developer extras are enabled, so this has to come
        // before the inspector is shown.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view.view), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view.view);
        if (g_object_get_data(G_OBJECT(inspector), "shell-devtools-open") != nullptr) {
            webkit_web_inspector_close(inspector);
            return Json(false);
        }
        // Connected once per inspector: a new connection at each opening would pile up handlers
        // for as long as the view lives.
        if (g_object_get_data(G_OBJECT(inspector), "shell-devtools-watched") == nullptr) {
            g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), nullptr);
            g_object_set_data(G_OBJECT(inspector), "shell-devtools-watched", GINT_TO_POINTER(1));
        }
        g_object_set_data(G_OBJECT(inspector), "shell-devtools-open", GINT_TO_POINTER(1));
        webkit_web_inspector_show(inspector);
        return Json(true);
    });
}

// Takes over the caller's reference without adding one, so the caller must not unref the pixbuf
// afterwards. The deleter casts nothing but still frees correctly, as GObject finds the real type
// itself. Must not be given null.
std::shared_ptr<void> hold(GdkPixbuf* pixbuf)
{
    return std::shared_ptr<void>(pixbuf, [](void* object) { g_object_unref(object); });
}

namespace {

// What a decoded image really takes, row padding included. An RGB image without alpha needs at
// most the four bytes a pixel that on_size_prepared() allowed for, so the amount charged never
// exceeds the amount checked.
std::size_t pixel_bytes(GdkPixbuf* pixbuf)
{
    return gdk_pixbuf_get_byte_length(pixbuf);
}

// Finds the image under the calling web view's label, so an id is looked up among that view's own
// entries. The pointer is borrowed: callers use it within the same call and must not unref it.
GdkPixbuf* image_of(services::ResourceTable& resources, const Caller& caller, const Json& args)
{
    const std::int64_t rid = bridge::integer_arg(args, "rid");
    // Checked while still signed: cast to unsigned, -1 would turn into a huge id that looks valid.
    if (rid <= 0) throw CallError(ErrorCode::Invalid, "argument \"rid\" must be a positive id");
    return static_cast<GdkPixbuf*>(resources.get(caller.webview_label, kImage, static_cast<std::uint64_t>(rid)).get());
}

// The bytes of an RGBA image of this size, as gdk-pixbuf lays it out, or 0
// when it is larger than any image we hold.
std::size_t image_bytes(long width, long height)
{
    // The limit is on the product, so a long, thin image is fine: 8000 x 2000 is 16,000,000 pixels
    // and passes, while 5000 x 4000 is 20,000,000, above 16,777,216, and gives 0.
    if (width <= 0 || height <= 0 || width * height > kMaxImagePixels) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Carries data both ways between decode_image() and the loader's signal: `room` goes in as the
// bytes the page may still use, `refused` comes back when the declared size doesn't fit.
struct DeclaredSize {
    std::size_t room;
    bool refused = false;
};

// Runs during gdk_pixbuf_loader_write(), as soon as the header has told the size. For 1000 x 1000
// it compares 4,000,000 bytes with the room left. It can't throw through the C code of the loader,
// so it leaves a mark that decode_image() reads afterwards.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer declared)
{
    auto* size = static_cast<DeclaredSize*>(declared);
    const std::size_t bytes = image_bytes(width, height);
    if (bytes == 0 || bytes > size->room) {
        size->refused = true;
        // Asked for 0 x 0, the loaders stop here, before any pixel buffer
        // exists (any other size is only a scale applied to the full image).
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// The loader for the image's format, by its first bytes: only formats whose
// loaders are known to stop at a declared size of 0 x 0 (PNG, JPEG). Others
// may allocate the full declared image before they ask.
const char* image_format(const guchar* data, gsize size)
{
    using namespace std::string_view_literals;
    struct Format {
        const char* loader;
        std::string_view magic;
    };
    // The names are those gdk-pixbuf uses for its loaders, as they go straight to
    // gdk_pixbuf_loader_new_with_type(). Data shorter than a signature simply doesn't match.
    static constexpr Format formats[] = {{"png", "\x89PNG\r\n\x1a\n"sv}, {"jpeg", "\xff\xd8\xff"sv}};
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    for (const Format& format : formats)
        if (head.starts_with(format.magic)) return format.loader;
    return nullptr;
}

// Decodes a PNG or JPEG image whose pixels fit in `room` bytes; refused by
// its declared size otherwise.
GdkPixbuf* decode_image(const guchar* data, gsize size, std::size_t room)
{
    const char* format = data != nullptr ? image_format(data, size) : nullptr;
    if (format == nullptr) throw CallError(ErrorCode::Invalid, "cannot decode the image: only PNG and JPEG are read");
    // Naming the type keeps gdk-pixbuf from choosing a loader by its own detection, which could
    // pick a format that image_format() leaves out. Null means that this loader isn't installed.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format, nullptr);
    if (loader == nullptr) throw CallError(ErrorCode::Failed, std::string("this system cannot read ") + format);
    // Lives on the stack while the signal holds its address, which holds good because the loader
    // is released before this function returns.
    DeclaredSize declared{room};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &declared);
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, data, size, &error) != FALSE;
    // A loader must be closed before its last reference goes, even after a failed write. The error
    // is passed only if the write succeeded, since GLib forbids writing a second error over one
    // already set. Closing also reports data that ends too early.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    std::string message = error != nullptr ? error->message : "the data is not an image";
    g_clear_error(&error);
    GdkPixbuf* pixbuf = written && closed && !declared.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so a reference of our own must be taken before the
    // loader is released. That reference passes to the caller, who gives it to hold().
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    // Tested before the missing pixbuf, because a refusal also leaves `pixbuf` null and the
    // loader's own message would hide the real reason.
    if (declared.refused)
        throw CallError(ErrorCode::Invalid, "the image has more than 4096 x 4096 pixels, or more than this page may hold");
    if (pixbuf == nullptr) throw CallError(ErrorCode::Invalid, "cannot decode the image: " + message);
    return pixbuf;
}

}  // namespace

// Images stay on this side and the page gets only an id. Each is stored under the calling web
// view's label with its size in bytes, and new ones are measured against what resources.room()
// says is left for that label.
void add_image_service(Dispatcher& dispatcher, services::ResourceTable& resources)
{
    dispatcher.add("image:new", [&resources](const Caller& caller, const Json& args) {
        const std::int64_t width = bridge::integer_arg(args, "width");
        const std::int64_t height = bridge::integer_arg(args, "height");
        // Each side is bounded before the narrowing casts and the multiplication. With both at
        // most 4096, image_bytes() can't return 0 here; the largest image takes exactly 67,108,864
        // bytes.
        if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
            throw CallError(ErrorCode::Invalid, "an image is 1 to 4096 pixels wide and high");
        const std::size_t bytes = image_bytes(static_cast<long>(width), static_cast<long>(height));
        if (bytes > resources.room(caller.webview_label))
            throw CallError(ErrorCode::Busy, "this page holds too many images; close some first");
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height));
        if (pixbuf == nullptr) throw CallError(ErrorCode::Failed, "out of memory for the image");
        // gdk_pixbuf_new() leaves the pixels uninitialised. Filling with 0 makes the image
        // transparent black, so image:rgba can't hand out whatever the memory held before.
        gdk_pixbuf_fill(pixbuf, 0);
        return Json(resources.add(caller.webview_label, kImage, hold(pixbuf), bytes));
    });
    dispatcher.add("image:from_bytes", [&resources](const Caller& caller, const Json& args) {
        const std::string& encoded = bridge::string_arg(args, "bytes");
        gsize size = 0;
        guchar* data = g_base64_decode(encoded.c_str(), &size);
        // Frees the decoded bytes on every way out, as decode_image() throws for data it refuses.
        // The pixbuf doesn't need them once it is decoded.
        std::unique_ptr<guchar, decltype(&g_free)> owned(data, g_free);
        GdkPixbuf* pixbuf = decode_image(data, size, resources.room(caller.webview_label));
        return Json(resources.add(caller.webview_label, kImage, hold(pixbuf), pixel_bytes(pixbuf)));
    });
    dispatcher.add("image:from_path", [&resources](const Caller& caller, const Json& args) {
        const std::string& path = bridge::string_arg(args, "path");
        GFile* file = g_file_new_for_path(path.c_str());
        // Type and size are asked before anything is read: reading a pipe could block for good,
        // and a huge file would be loaded whole before its length was known.
        GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                            G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        g_object_unref(file);
        if (info == nullptr) throw CallError(ErrorCode::Failed, "cannot read " + path);
        const bool regular = g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
        const goffset size = g_file_info_get_size(info);
        g_object_unref(info);
        if (!regular || size < 0 || static_cast<guint64>(size) > kMaxImageFileBytes)
            throw CallError(ErrorCode::Invalid, path + " is not an image file of at most 32 MiB");
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
            throw CallError(ErrorCode::Failed, "cannot read " + path);
        std::unique_ptr<gchar, decltype(&g_free)> owned(contents, g_free);
        // The file may have grown between the query and the read, so the length actually read is
        // checked again.
        if (length > kMaxImageFileBytes) throw CallError(ErrorCode::Invalid, path + " is larger than 32 MiB");
        GdkPixbuf* pixbuf =
            decode_image(reinterpret_cast<const guchar*>(contents), length, resources.room(caller.webview_label));
        return Json(resources.add(caller.webview_label, kImage, hold(pixbuf), pixel_bytes(pixbuf)));
    });
    dispatcher.add("image:size", [&resources](const Caller& caller, const Json& args) {
        GdkPixbuf* pixbuf = image_of(resources, caller, args);
        return Json{{"width", gdk_pixbuf_get_width(pixbuf)}, {"height", gdk_pixbuf_get_height(pixbuf)}};
    });
    dispatcher.add("image:rgba", [&resources](const Caller& caller, const Json& args) {
        // Both branches leave one reference to drop: an image with alpha is used as it is with an
        // extra reference, one without is copied with every pixel opaque. The stored image stays
        // unchanged.
        GdkPixbuf* source = image_of(resources, caller, args);
        // RGBA, 8 bits a channel, rows packed top to bottom.
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                                           : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
        const int width = gdk_pixbuf_get_width(rgba);
        const int height = gdk_pixbuf_get_height(rgba);
        const int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        std::string packed;
        packed.reserve(static_cast<std::size_t>(width) * height * 4);
        // The stride may be wider than the pixels of a row, so rows are copied one by one without
        // padding. An image 3 x 2 gives 12 bytes a row, 24 in all, and 32 characters of base64.
        for (int row = 0; row < height; ++row)
            packed.append(reinterpret_cast<const char*>(pixels) + static_cast<std::ptrdiff_t>(row) * stride,
                          static_cast<std::size_t>(width) * 4);
        g_object_unref(rgba);
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(packed.data()), packed.size());
        Json result{{"width", width}, {"height", height}, {"rgba", encoded}};
        g_free(encoded);
        return result;
    });
}

// Dark when the application prefers it or when the theme's name contains "dark" in any case, as in
// "Adwaita-dark". The result is a string literal, so callers never free it.
const char* current_theme()
{
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    // g_object_get() writes through untyped pointers, so the variable must be a gboolean and not a
    // bool. The theme name comes back as a copy that has to be freed here.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    gchar* folded = theme_name != nullptr ? g_ascii_strdown(theme_name, -1) : nullptr;
    const bool dark = prefer_dark || (folded != nullptr && std::strstr(folded, "dark") != nullptr);
    g_free(folded);
    g_free(theme_name);
    return dark ? "dark" : "light";
}

// An unknown name gives nullopt, while a known directory that the system doesn't define gives an
// empty string, so callers can tell the two apart.
std::optional<std::string> gtk_well_known_directory(std::string_view name, std::string_view identifier)
{
    // A std::string can't be built from null, which GLib returns for a user directory that isn't
    // configured.
    auto text = [](const char* path) { return std::string(path != nullptr ? path : ""); };
    auto app = [&](const char* base) {
        // The identifier is a string_view and may lack a terminating zero, so it is copied into a
        // string for the C call. With base "/home/me/.config" and identifier "demo" the result is
        // "/home/me/.config/demo"; the folder is not created.
        gchar* path = g_build_filename(base, std::string(identifier).c_str(), nullptr);
        std::string result = path;
        g_free(path);
        return result;
    };
    struct Special {
        std::string_view name;
        GUserDirectory directory;
    };
    const Special specials[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},     {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},   {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},    {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES},  {"video", G_USER_DIRECTORY_VIDEOS},
    };
    for (const Special& special : specials)
        if (name == special.name) return text(g_get_user_special_dir(special.directory));

    if (name == "home") return text(g_get_home_dir());
    if (name == "data") return text(g_get_user_data_dir());
    if (name == "config") return text(g_get_user_config_dir());
    // The temporary string lives until the end of the full expression, long enough for text() to
    // copy it.
    if (name == "cache") return text(desktop_cache_dir().c_str());
    if (name == "runtime") return text(g_get_user_runtime_dir());
    if (name == "temp") return text(g_get_tmp_dir());
    if (name == "app_data") return app(g_get_user_data_dir());
    if (name == "app_config") return app(g_get_user_config_dir());
    if (name == "app_cache") return app(desktop_cache_dir().c_str());
    return std::nullopt;
}

}  // namespace shell
