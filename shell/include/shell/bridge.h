#pragma once

// The engine-neutral half of the page-to-host bridge: decoding a page's call,
// checking it against the permission grant, dispatching it to a service and
// encoding the reply. The backend supplies the caller (from what its engine
// reports) and carries the message text both ways.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/permission_grant.h"

namespace shell::bridge {

using Json = nlohmann::json;

// Larger calls are refused before they are parsed.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Deeper nesting is refused before parsing, so no part of the bridge recurses
// without bound.
inline constexpr int kMaxNesting = 32;

enum class ErrorCode {
    Invalid,      // the call is malformed or its arguments are wrong
    Denied,       // the permission grant does not allow the call
    Unsupported,  // the operation does not exist on this platform
    Failed,       // the operation ran and failed
    Busy,         // too many calls at once
};

std::string_view code_name(ErrorCode code) noexcept;

// Thrown by services; the bridge turns it into an error reply.
class CallError : public std::runtime_error {
public:
    CallError(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

// One call as a page sends it: {"op": "<service>:<operation>", "args": {...}}.
// "args" may be left out and then stands for {}.
struct Call {
    std::string operation;
    Json args;
};

// Decodes a call message; a CallError with ErrorCode::Invalid otherwise.
// Never throws anything else.
std::variant<Call, CallError> decode_call(std::string_view message) noexcept;

std::string encode_value(const Json& value);
std::string encode_error(ErrorCode code, std::string_view message);

// Argument readers for services: each throws CallError(Invalid) naming the
// argument when it is missing or of the wrong type.
const std::string& string_arg(const Json& args, std::string_view name);
std::int64_t integer_arg(const Json& args, std::string_view name);
double number_arg(const Json& args, std::string_view name);
const Json& array_arg(const Json& args, std::string_view name);
// The string argument, or `fallback` when it is absent.
std::string optional_string_arg(const Json& args, std::string_view name, std::string_view fallback);

// The folder the bridge's web process extension is loaded from, for the
// program at `executable` (its resolved path): `build_tree_folder` when the
// program runs from inside the build tree `build_tree`, else `installed`
// taken relative to the program's own folder.
std::string extension_folder(std::string_view executable, std::string_view build_tree,
                             std::string_view build_tree_folder, std::string_view installed);

// Operations by identifier, behind the permission grant.
class Dispatcher {
public:
    using Handler = std::function<Json(const Caller& caller, const Json& args)>;

    explicit Dispatcher(PermissionGrant grant) : grant_(grant) {}

    void add(std::string operation, Handler handler);

    // Answers one message from a page with the reply's text. The grant is
    // checked before any service runs; an operation the grant allows but no
    // service offers is unsupported. Never throws.
    std::string handle(const Caller& caller, std::string_view message) const noexcept;

private:
    PermissionGrant grant_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace shell::bridge
