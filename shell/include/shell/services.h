#pragma once

// The built-in services' engine-neutral parts: application information,
// events, paths and resource handles. The backend adds windows, web views and
// images, and delivers events to pages.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_description.h"
#include "shell/bridge.h"

namespace shell::services {

using bridge::Dispatcher;
using bridge::Json;

// Limits per web view, so that one page cannot grow the host without bound.
inline constexpr std::size_t kMaxListeners = 256;
inline constexpr std::size_t kMaxResources = 256;
// Host memory the resources of one web view hold in all (four of the largest
// images), and event deliveries on their way to it.
inline constexpr std::size_t kMaxResourceBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxPendingEventBytes = std::size_t{16} << 20;

// Event listeners of all pages. A listener belongs to the web view whose page
// registered it, and is forgotten when that web view loads another page.
class EventHub {
public:
    enum class Kind { Page, App };

    struct Listener {
        std::string webview;
        std::uint64_t id;
    };

    std::uint64_t listen(std::string_view webview, Kind kind, std::string_view event);
    bool unlisten(std::string_view webview, Kind kind, std::string_view event, std::uint64_t id);
    // Listeners for `event`; with a target, only those of web views so labelled.
    std::vector<Listener> listeners(Kind kind, std::string_view event,
                                    std::optional<std::string_view> target = std::nullopt) const;
    void forget(std::string_view webview);

private:
    struct Entry {
        std::string webview;
        Kind kind;
        std::string event;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
};

// Host objects a page holds by number (images, for now).
class ResourceTable {
public:
    // `bytes` is the memory the object holds; a web view's objects hold at
    // most kMaxResourceBytes. CallError(Busy) when this one would not fit.
    std::uint64_t add(std::string_view webview, std::string_view kind, std::shared_ptr<void> object,
                      std::size_t bytes = 0);
    // How many more bytes `webview` may add: ask before allocating.
    std::size_t room(std::string_view webview) const;
    // The object, if `webview` holds `id` and it is of `kind`; CallError(Invalid) otherwise.
    std::shared_ptr<void> get(std::string_view webview, std::string_view kind, std::uint64_t id) const;
    bool close(std::string_view webview, std::uint64_t id);
    void forget(std::string_view webview);

private:
    struct Entry {
        std::string webview;
        std::string kind;
        std::shared_ptr<void> object;
        std::size_t bytes;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
};

// Hands an event to one listener's page; false when the page has too much
// waiting for it already and the event is dropped.
using Deliver = std::function<bool(const EventHub::Listener& listener, std::string_view event, const Json& payload)>;

// A well-known directory by name ("home", "data", "cache", ...); nullopt when
// the name is unknown, an empty string when the platform has no such folder.
using WellKnownDirectory = std::function<std::optional<std::string>(std::string_view name)>;

void add_app_service(Dispatcher& dispatcher, const AppDescription& description, EventHub& events);
void add_event_service(Dispatcher& dispatcher, EventHub& events, Deliver deliver);
void add_path_service(Dispatcher& dispatcher, WellKnownDirectory directories);
void add_resource_service(Dispatcher& dispatcher, ResourceTable& resources);

// Event names: 1 to 128 characters of letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) noexcept;

}  // namespace shell::services
