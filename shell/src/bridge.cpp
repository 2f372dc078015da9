/*
 * Turns a text message from a web page into a call of a registered handler, and the outcome into a
 * JSON reply. Dispatcher::handle drives this: decode_call checks and parses the message, the grant
 * decides whether the caller may use the operation, and the handler found by name gets the
 * arguments. The argument readers throw CallError when a value is absent or of the wrong type, and
 * handle encodes that and other exceptions as error replies. extension_folder stands apart and
 * works only on path strings.
 */
#include "shell/bridge.h"

namespace shell::bridge {

namespace {

// Nesting depth of the JSON text, counting brackets outside strings. Run
// before parsing so that no later stage meets deeper documents.
bool nesting_within(std::string_view text, int limit) noexcept
{
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            // Unmatched closers can take the depth below zero; the parser refuses such text
            // afterwards.
            --depth;
        }
    }
    return true;
}

std::string dump(const Json& value)
{
    // Strings that came from a page are valid UTF-8 (the parser checks), but
    // replace rather than throw should anything else slip through.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The result refers into args, so it and the references handed out by string_arg and array_arg
// last only as long as args does.
const Json& member(const Json& args, std::string_view name)
{
    if (!args.is_object()) throw CallError(ErrorCode::Invalid, "the arguments must be an object");
    auto found = args.find(name);
    if (found == args.end()) throw CallError(ErrorCode::Invalid, "missing argument \"" + std::string(name) + "\"");
    return *found;
}

[[noreturn]] void wrong_type(std::string_view name, std::string_view expected)
{
    throw CallError(ErrorCode::Invalid, "argument \"" + std::string(name) + "\" must be " + std::string(expected));
}

}  // namespace

std::string_view code_name(ErrorCode code) noexcept
{
    switch (code) {
    case ErrorCode::Invalid: return "invalid";
    case ErrorCode::Denied: return "denied";
    case ErrorCode::Unsupported: return "unsupported";
    case ErrorCode::Failed: return "failed";
    case ErrorCode::Busy: return "busy";
    }
    return "failed";
}

// Size and nesting are checked on the raw text before the parser runs, so neither a huge nor a
// deeply nested message reaches it. Problems come back as a CallError value, since the function is
// noexcept.
std::variant<Call, CallError> decode_call(std::string_view message) noexcept
{
    try {
        if (message.size() > kMaxMessageBytes)
            return CallError(ErrorCode::Invalid, "the call is larger than " + std::to_string(kMaxMessageBytes) + " bytes");
        if (!nesting_within(message, kMaxNesting))
            return CallError(ErrorCode::Invalid, "the call nests deeper than " + std::to_string(kMaxNesting) + " levels");
        Json parsed = Json::parse(message, nullptr, false);
        if (parsed.is_discarded()) return CallError(ErrorCode::Invalid, "the call is not JSON");
        if (!parsed.is_object()) return CallError(ErrorCode::Invalid, "the call must be an object");
        auto op = parsed.find("op");
        if (op == parsed.end() || !op->is_string())
            return CallError(ErrorCode::Invalid, "the call must name its operation in \"op\"");
        // The arguments start as an empty object, so a call without "args" reaches its handler as
        // if it had sent {}.
        Call call{op->get<std::string>(), Json::object()};
        if (auto args = parsed.find("args"); args != parsed.end()) {
            if (!args->is_object()) return CallError(ErrorCode::Invalid, "\"args\" must be an object");
            call.args = std::move(*args);
        }
        return call;
    } catch (const std::exception&) {
        return CallError(ErrorCode::Invalid, "the call cannot be read");
    }
}

std::string encode_value(const Json& value)
{
    return dump(Json{{"ok", true}, {"value", value}});
}

std::string encode_error(ErrorCode code, std::string_view message)
{
    return dump(Json{{"ok", false}, {"error", {{"code", code_name(code)}, {"message", message}}}});
}

const std::string& string_arg(const Json& args, std::string_view name)
{
    const Json& value = member(args, name);
    if (!value.is_string()) wrong_type(name, "a string");
    return value.get_ref<const std::string&>();
}

std::int64_t integer_arg(const Json& args, std::string_view name)
{
    const Json& value = member(args, name);
    // The JSON library keeps non-negative integers as unsigned, and is_number_integer is true for
    // those too, so this test has to come first. 9223372036854775808, one above INT64_MAX, is
    // refused here instead of turning negative; 3.0 is stored as a floating-point number and fails
    // both tests.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) wrong_type(name, "a smaller integer");
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    wrong_type(name, "an integer");
}

double number_arg(const Json& args, std::string_view name)
{
    const Json& value = member(args, name);
    if (!value.is_number()) wrong_type(name, "a number");
    return value.get<double>();
}

const Json& array_arg(const Json& args, std::string_view name)
{
    const Json& value = member(args, name);
    if (!value.is_array()) wrong_type(name, "an array");
    return value;
}

std::string optional_string_arg(const Json& args, std::string_view name, std::string_view fallback)
{
    // Only an absent argument gets the fallback. One that is present with another type, null
    // included, goes on to string_arg and throws, as does an args that is no object.
    if (args.is_object() && args.find(name) == args.end()) return std::string(fallback);
    return string_arg(args, name);
}

std::string extension_folder(std::string_view executable, std::string_view build_tree,
                             std::string_view build_tree_folder, std::string_view installed)
{
    while (build_tree.ends_with('/')) build_tree.remove_suffix(1);
    // The executable must lie below the build tree, not merely share its first letters: with "/b",
    // "/b/app" matches but "/bc/app" does not, because the next character must be a slash.
    if (!build_tree.empty() && executable.size() > build_tree.size() + 1 && executable.starts_with(build_tree) &&
        executable[build_tree.size()] == '/')
        return std::string(build_tree_folder);
    const std::size_t slash = executable.rfind('/');
    std::string folder(slash == std::string_view::npos ? std::string_view(".") : executable.substr(0, slash));
    // An executable directly under the root leaves an empty folder, which becomes "/"; a bare name
    // without a slash gives "./".
    if (!folder.ends_with('/')) folder += '/';
    return folder + std::string(installed);
}

void Dispatcher::add(std::string operation, Handler handler)
{
    // Adding an operation again replaces its earlier handler.
    handlers_.insert_or_assign(std::move(operation), std::move(handler));
}

std::string Dispatcher::handle(const Caller& caller, std::string_view message) const noexcept
{
    try {
        std::variant<Call, CallError> decoded = decode_call(message);
        if (auto* error = std::get_if<CallError>(&decoded)) return encode_error(error->code(), error->what());
        const Call& call = std::get<Call>(decoded);

        // The same answer for every refusal, whatever the reason, so that a
        // page learns nothing about the grant by probing it.
        if (!grant_.allows(caller, call.operation))
            return encode_error(ErrorCode::Denied, "the operation is not allowed here");
        // The lookup comes after the grant, so a refused page cannot tell whether the operation
        // exists.
        auto handler = handlers_.find(call.operation);
        if (handler == handlers_.end())
            return encode_error(ErrorCode::Unsupported, call.operation + " is not supported on this platform");
        return encode_value(handler->second(caller, call.args));
    } catch (const CallError& error) {
        return encode_error(error.code(), error.what());
    } catch (const Json::exception&) {
        // Json::exception derives from std::exception, so its handler must stand before the
        // general one for the error to count as invalid rather than failed.
        return encode_error(ErrorCode::Invalid, "the arguments do not fit the operation");
    } catch (const std::exception& error) {
        return encode_error(ErrorCode::Failed, error.what());
    } catch (...) {
        return encode_error(ErrorCode::Failed, "the operation failed");
    }
}

}  // namespace shell::bridge
