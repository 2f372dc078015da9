/*
 * Implements the calls a page can make to the shell about the app, events, paths and resources.
 * Each add_…_service function registers named handlers with the dispatcher; a handler reads its
 * JSON arguments, does the work and returns JSON, or throws CallError. EventHub and ResourceTable
 * hold what pages have registered, filed by id along with the label of the owning webview. That
 * label comes from the Caller and not from the arguments, so a page reaches just its own entries.
 * forget() drops all that a webview still holds.
 */
#include "shell/services.h"

// SHELL_VERSION: the project version, defined by the build (shell/CMakeLists.txt).

#include <algorithm>
#include <filesystem>

namespace shell::services {

using bridge::CallError;
using bridge::ErrorCode;

namespace {

std::uint64_t id_arg(const Json& args, std::string_view name)
{
    const std::int64_t id = bridge::integer_arg(args, name);
    // Checked while still signed: a negative number would turn into a huge id in the cast below.
    if (id <= 0) throw CallError(ErrorCode::Invalid, "argument \"" + std::string(name) + "\" must be a positive id");
    return static_cast<std::uint64_t>(id);
}

std::string event_arg(const Json& args)
{
    const std::string& event = bridge::string_arg(args, "event");
    if (!valid_event_name(event))
        throw CallError(ErrorCode::Invalid,
                        "event names are 1 to 128 letters, digits, '-', '/', ':' or '_'");
    return event;
}

std::filesystem::path path_arg(const Json& args)
{
    return std::filesystem::path(bridge::string_arg(args, "path"));
}

std::vector<std::filesystem::path> paths_arg(const Json& args)
{
    std::vector<std::filesystem::path> paths;
    for (const Json& item : bridge::array_arg(args, "paths")) {
        // get<std::string>() on another JSON type would throw the JSON library's exception instead
        // of a CallError.
        if (!item.is_string()) throw CallError(ErrorCode::Invalid, "argument \"paths\" must hold strings only");
        paths.emplace_back(item.get<std::string>());
    }
    return paths;
}

// Lexically normal, without the trailing separator that lexically_normal()
// keeps after a final "..": "a/b/.." is "a", "" is ".".
std::string normal(const std::filesystem::path& path)
{
    // Purely textual: the disk is not read and symbolic links are not followed.
    std::string text = path.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

}  // namespace

// Compares with ASCII ranges, so the answer does not depend on the locale, and accented letters
// are refused.
bool valid_event_name(std::string_view name) noexcept
{
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

std::uint64_t EventHub::listen(std::string_view webview, Kind kind, std::string_view event)
{
    // The limit is counted per webview, so one page cannot use up the listeners of another.
    const auto held = std::count_if(entries_.begin(), entries_.end(),
                                    [&](const auto& entry) { return entry.second.webview == webview; });
    if (static_cast<std::size_t>(held) >= kMaxListeners)
        throw CallError(ErrorCode::Busy, "this page already has " + std::to_string(kMaxListeners) + " listeners");
    // Ids are shared by all webviews and count upwards; removing a listener does not free its
    // number for another.
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{std::string(webview), kind, std::string(event)});
    return id;
}

bool EventHub::unlisten(std::string_view webview, Kind kind, std::string_view event, std::uint64_t id)
{
    auto found = entries_.find(id);
    // The id alone is not enough. Webview, kind and event must match too, so a page cannot remove
    // another's listener by guessing numbers, nor an App listener through the call for Page ones.
    if (found == entries_.end() || found->second.webview != webview || found->second.kind != kind ||
        found->second.event != event)
        return false;
    entries_.erase(found);
    return true;
}

// Without a target the listeners of all webviews are found; with one, just those of that webview.
std::vector<EventHub::Listener> EventHub::listeners(Kind kind, std::string_view event,
                                                    std::optional<std::string_view> target) const
{
    std::vector<Listener> found;
    for (const auto& [id, entry] : entries_) {
        if (entry.kind == kind && entry.event == event && (!target || entry.webview == *target))
            found.push_back({entry.webview, id});
    }
    return found;
}

void EventHub::forget(std::string_view webview)
{
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.webview == webview; });
}

std::uint64_t ResourceTable::add(std::string_view webview, std::string_view kind, std::shared_ptr<void> object,
                                  std::size_t bytes)
{
    const auto held = std::count_if(entries_.begin(), entries_.end(),
                                    [&](const auto& entry) { return entry.second.webview == webview; });
    if (static_cast<std::size_t>(held) >= kMaxResources)
        throw CallError(ErrorCode::Busy, "this page already holds " + std::to_string(kMaxResources) +
                                             " resources; close some first");
    // Compared with the room left instead of adding to the sum, which could overflow for a huge
    // size. A resource that fills the room exactly is accepted.
    if (bytes > room(webview))
        throw CallError(ErrorCode::Busy, "this page's resources would hold more than " +
                                             std::to_string(kMaxResourceBytes >> 20) + " MiB; close some first");
    const std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{std::string(webview), std::string(kind), std::move(object), bytes});
    return id;
}

// Sums the sizes stated to add(); the objects themselves are not measured.
std::size_t ResourceTable::room(std::string_view webview) const
{
    std::size_t held = 0;
    for (const auto& [id, entry] : entries_)
        if (entry.webview == webview) held += entry.bytes;
    // The sizes are unsigned, so subtracting beyond the limit would wrap round to a huge number.
    return held >= kMaxResourceBytes ? 0 : kMaxResourceBytes - held;
}

// The object is stored without its type, so kind is what tells the caller which type it may cast
// to. A wrong kind or another page's id gives the same error as an id that does not exist. The
// shared pointer keeps the object alive for the caller even if the entry is closed meanwhile.
std::shared_ptr<void> ResourceTable::get(std::string_view webview, std::string_view kind, std::uint64_t id) const
{
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.webview != webview || found->second.kind != kind)
        throw CallError(ErrorCode::Invalid, "no " + std::string(kind) + " with id " + std::to_string(id));
    return found->second.object;
}

bool ResourceTable::close(std::string_view webview, std::uint64_t id)
{
    auto found = entries_.find(id);
    if (found == entries_.end() || found->second.webview != webview) return false;
    // Drops the table's share; the object itself goes when its last holder lets go.
    entries_.erase(found);
    return true;
}

void ResourceTable::forget(std::string_view webview)
{
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.webview == webview; });
}

void add_app_service(Dispatcher& dispatcher, const AppDescription& description, EventHub& events)
{
    // The description outlives the dispatcher: both belong to the running app.
    dispatcher.add("app:name", [&description](const Caller&, const Json&) { return Json(description.product_name); });
    dispatcher.add("app:version",
                   [&description](const Caller&, const Json&) { return Json(description.version.to_string()); });
    dispatcher.add("app:identifier",
                   [&description](const Caller&, const Json&) { return Json(description.identifier); });
    dispatcher.add("app:shell_version", [](const Caller&, const Json&) { return Json(SHELL_VERSION); });
    // The program runs from wherever it was installed; no package format is
    // known to it.
    dispatcher.add("app:packaging_type", [](const Caller&, const Json&) { return Json(nullptr); });
    dispatcher.add("app:supports_multiple_windows", [](const Caller&, const Json&) { return Json(true); });
    // The handlers keep a reference to events, so the hub must outlive the dispatcher as well.
    dispatcher.add("app:register_listener", [&events](const Caller& caller, const Json& args) {
        return Json(events.listen(caller.webview_label, EventHub::Kind::App, event_arg(args)));
    });
    dispatcher.add("app:remove_listener", [&events](const Caller& caller, const Json& args) {
        // Bad arguments throw before unlisten() runs; the error below is for well-formed ones that
        // match no listener of this page.
        if (!events.unlisten(caller.webview_label, EventHub::Kind::App, event_arg(args), id_arg(args, "id")))
            throw CallError(ErrorCode::Invalid, "no such application-event listener");
        return Json(nullptr);
    });
}

void add_event_service(Dispatcher& dispatcher, EventHub& events, Deliver deliver)
{
    dispatcher.add("event:listen", [&events](const Caller& caller, const Json& args) {
        return Json(events.listen(caller.webview_label, EventHub::Kind::Page, event_arg(args)));
    });
    dispatcher.add("event:unlisten", [&events](const Caller& caller, const Json& args) {
        if (!events.unlisten(caller.webview_label, EventHub::Kind::Page, event_arg(args), id_arg(args, "id")))
            throw CallError(ErrorCode::Invalid, "no such listener");
        return Json(nullptr);
    });
    // Shared by both emit calls. It is copied into each handler and brings its own copy of
    // deliver, but refers to the one hub.
    auto emit = [&events, deliver](const Json& args, std::optional<std::string_view> target) {
        const std::string event = event_arg(args);
        // A missing payload reaches the listeners as null.
        const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
        // Collected before the first delivery, so a listener added while delivering does not get
        // this event.
        const std::vector<EventHub::Listener> listeners = events.listeners(EventHub::Kind::Page, event, target);
        std::size_t delivered = 0;
        for (const EventHub::Listener& listener : listeners)
            if (deliver(listener, event, payload)) ++delivered;
        // Counts the deliveries for which deliver returned true, which may be fewer than the
        // listeners found.
        return Json(delivered);
    };
    dispatcher.add("event:emit", [emit](const Caller&, const Json& args) { return emit(args, std::nullopt); });
    dispatcher.add("event:emit_to", [emit](const Caller&, const Json& args) {
        const std::string& target = bridge::string_arg(args, "target");
        return emit(args, std::string_view(target));
    });
}

void add_path_service(Dispatcher& dispatcher, WellKnownDirectory directories)
{
    namespace fs = std::filesystem;
    dispatcher.add("path:resolve_directory", [directories](const Caller&, const Json& args) {
        const std::string& name = bridge::string_arg(args, "directory");
        std::optional<std::string> path = directories(name);
        // No value means the name is unknown, the caller's mistake; an empty path means a known
        // directory that this system lacks. The two get different error codes.
        if (!path) throw CallError(ErrorCode::Invalid, "unknown directory \"" + name + "\"");
        if (path->empty()) throw CallError(ErrorCode::Failed, "this system has no " + name + " directory");
        return Json(*path);
    });
    dispatcher.add("path:resolve", [](const Caller&, const Json& args) {
        fs::path resolved = fs::current_path();
        // An absolute part replaces all before it: "a", "/b", "c" give "/b/c". With no parts the
        // result is the current directory.
        for (const fs::path& path : paths_arg(args)) resolved /= path;
        return Json(normal(resolved));
    });
    dispatcher.add("path:normalize", [](const Caller&, const Json& args) { return Json(normal(path_arg(args))); });
    dispatcher.add("path:join", [](const Caller&, const Json& args) {
        std::string joined;
        // Parts are joined as text, so an absolute one does not start afresh as in path:resolve:
        // "a" and "/b" give "a//b", which normal() turns into "a/b". With nothing to join the
        // result is ".".
        for (const fs::path& path : paths_arg(args)) {
            if (path.empty()) continue;
            if (!joined.empty()) joined += '/';
            joined += path.generic_string();
        }
        return Json(normal(joined));
    });
    dispatcher.add("path:dirname", [](const Caller&, const Json& args) {
        const fs::path path = path_arg(args);
        // Normalized first, so that a trailing separator does not count as an empty last name:
        // "a/b/" gives "a". A bare "file" has no parent and gives ".".
        const std::string parent = fs::path(normal(path)).parent_path().generic_string();
        return Json(parent.empty() ? (path.is_absolute() ? "/" : ".") : parent);
    });
    dispatcher.add("path:extname", [](const Caller&, const Json& args) {
        // The last extension with its dot: "a.tar.gz" gives ".gz". A name such as ".profile" has
        // none and gives an empty string.
        return Json(fs::path(normal(path_arg(args))).extension().generic_string());
    });
    dispatcher.add("path:basename", [](const Caller&, const Json& args) {
        std::string base = fs::path(normal(path_arg(args))).filename().generic_string();
        const std::string suffix = bridge::optional_string_arg(args, "ext", "");
        // The name must be longer than the suffix, so it never becomes empty: with ".txt", "a.txt"
        // gives "a" but ".txt" stays whole.
        if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix))
            base.resize(base.size() - suffix.size());
        return Json(base);
    });
    dispatcher.add("path:is_absolute",
                   [](const Caller&, const Json& args) { return Json(path_arg(args).is_absolute()); });
}

void add_resource_service(Dispatcher& dispatcher, ResourceTable& resources)
{
    dispatcher.add("resource:close", [&resources](const Caller& caller, const Json& args) {
        // No kind is asked for, so this one call closes resources of any kind, provided the
        // calling page owns them.
        if (!resources.close(caller.webview_label, id_arg(args, "rid")))
            throw CallError(ErrorCode::Invalid, "no such resource");
        return Json(nullptr);
    });
}

}  // namespace shell::services
