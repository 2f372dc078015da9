/*
 * Decides which saved per-site zoom and notification values may be used, and words the notices
 * shown when a saved record can't be read or written. The notification check goes through
 * notification_decision, so whatever is accepted as usable can also be decoded.
 * notification_answer is its inverse and writes the same two strings. The notice functions only
 * build text; nothing here keeps state between calls.
 */
#include "shell/site_settings.h"

#include "shell/keys.h"

namespace shell {

namespace {

using nlohmann::json;

// "scheme://host" with an optional ":port", nothing else.
bool is_origin(std::string_view text)
{
    const auto separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0) return false;
    for (char c : text.substr(0, separator))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    const std::string_view authority = text.substr(separator + 3);
    if (authority.empty()) return false;
    for (char c : authority)
        if (c == '/' || c == '?' || c == '#' || c == '@' || c <= ' ' || c == 0x7f) return false;
    return true;
}

}  // namespace

bool usable_zoom_entry(const std::string&, const json& percent)
{
    // A JSON 110.0 counts as a float and is refused. The test has to come before get, which throws
    // on a string or null.
    if (!percent.is_number_integer()) return false;
    const auto value = percent.get<long long>();
    return value >= kZoomMin && value <= kZoomMax;
}

bool usable_notification_entry(const std::string& origin, const json& answer)
{
    return is_origin(origin) && notification_decision(answer).has_value();
}

std::optional<NotificationDecision> notification_decision(const json& answer)
{
    // Comparing with a string is false for every other JSON type, so a number, null or object
    // falls through to nullopt without a type check.
    if (answer == "allow") return NotificationDecision::Allow;
    if (answer == "block") return NotificationDecision::Block;
    return std::nullopt;
}

json notification_answer(NotificationDecision decision)
{
    return decision == NotificationDecision::Allow ? "allow" : "block";
}

std::string record_set_aside_notice(std::string_view what, std::string_view kept_as)
{
    return "Tovane couldn't read your saved " + std::string(what) + ": the file is kept as " + std::string(kept_as) +
           " and the defaults are used.";
}

std::string record_unusable_notice(std::string_view what, std::string_view reason)
{
    return "Tovane couldn't read your saved " + std::string(what) + " (" + std::string(reason) +
           "): the defaults are used and changes won't be kept.";
}

std::string record_not_saved_notice(std::string_view what, std::string_view reason)
{
    return "Tovane couldn't save your " + std::string(what) + " (" + std::string(reason) +
           "): it tries again with your next change and when it closes.";
}

std::string record_folder_busy_notice(std::string_view what)
{
    return "Another program is using Tovane's data folder: your " + std::string(what) +
           " are read as they were and changes are saved once it lets go.";
}

}  // namespace shell
