// libFuzzer harness for the bridge's message handling: decoding, the grant
// check and the engine-neutral services, with the program's real grant.
// Every message must get a well-formed reply, and a caller the grant does not
// cover must never get a value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "permission_grant_data.h"
#include "shell/bridge.h"
#include "shell/services.h"

namespace {

using shell::bridge::Json;

// The constructor registers the services on one dispatcher. The dispatcher is declared last, so it
// is destroyed before the description, event hub and resource table that were handed to its
// services.
struct Host {
    Host() : dispatcher(tovane::PERMISSION_GRANT)
    {
        description.product_name = "Tovane";
        description.version = {0, 1, 0};
        description.identifier = "com.tovane.desktop";
        shell::services::add_app_service(dispatcher, description, events);
        shell::services::add_event_service(dispatcher, events,
                                           [](const shell::services::EventHub::Listener&, std::string_view,
                                              const Json&) { return true; });
        // A fixed answer keeps results independent of the machine; a name other than "home" takes
        // the path for an unknown directory.
        shell::services::add_path_service(dispatcher, [](std::string_view name) -> std::optional<std::string> {
            if (name == "home") return "/home/fuzz";
            return std::nullopt;
        });
        shell::services::add_resource_service(dispatcher, resources);
    }

    shell::AppDescription description;
    shell::services::EventHub events;
    shell::services::ResourceTable resources;
    shell::bridge::Dispatcher dispatcher;
};

// Aborts on a malformed reply, which libFuzzer reports as a crash. With may_succeed true an error
// reply is still accepted; with false, "ok": true is itself a failure.
void check_reply(const std::string& text, bool may_succeed)
{
    // With exceptions off, unparsable text yields a discarded value, which the next check turns
    // into an abort.
    const Json reply = Json::parse(text, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) std::abort();
    if (reply["ok"].get<bool>()) {
        if (!may_succeed || !reply.contains("value")) std::abort();
    } else {
        const Json& error = reply["error"];
        if (!error.is_object() || !error["code"].is_string() || !error["message"].is_string()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built on the first input and kept for later ones, so state in the event hub and resource
    // table can carry over.
    static Host host;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    // The same bytes go in as three callers, and only this first one may get a value.
    check_reply(host.dispatcher.handle({"main", "main", true}, message), true);
    check_reply(host.dispatcher.handle({"main", "main", false}, message), false);
    check_reply(host.dispatcher.handle({"other", "other", true}, message), false);
    return 0;
}
