#pragma once

// What the shell remembers for the user between runs: the page zoom of each
// window and the notification decisions per origin. Each is a record of ours
// in the program's data folder (kept_files.h): a JSON object, whose usable
// entries are said here. A record that is missing, damaged or unreadable is
// never fatal: the shell starts from the defaults.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kZoomRecordName = "zoom.json";
inline constexpr const char* kNotificationRecordName = "notifications.json";
inline constexpr const char* kDownloadRecordName = "downloads.json";

// Window label → zoom in percent, a whole number in the zoom range.
bool usable_zoom_entry(const std::string& label, const nlohmann::json& percent);

enum class NotificationDecision { Allow, Block };
// Origin ("https://host[:port]") → "allow" or "block".
bool usable_notification_entry(const std::string& origin, const nlohmann::json& answer);
std::optional<NotificationDecision> notification_decision(const nlohmann::json& answer);
nlohmann::json notification_answer(NotificationDecision decision);

// What the window says when a record could not be used: set aside under
// `kept_as`, or (when even that failed) left where it is for `reason`.
std::string record_set_aside_notice(std::string_view what, std::string_view kept_as);
std::string record_unusable_notice(std::string_view what, std::string_view reason);
// What the window says when a change could not be written (and is tried
// again), or waits because another program holds the data folder.
std::string record_not_saved_notice(std::string_view what, std::string_view reason);
std::string record_folder_busy_notice(std::string_view what);

}  // namespace shell
