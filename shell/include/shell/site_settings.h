#pragma once

// What the shell remembers for the user between runs: the page zoom of each
// window, and the notification and download decisions per origin. Each is a small JSON
// record of ours in the program's data folder. A record that is missing,
// damaged or unreadable is never fatal: the shell starts from the defaults.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

inline constexpr const char* kZoomRecordName = "zoom.json";
inline constexpr const char* kNotificationRecordName = "notifications.json";
inline constexpr const char* kDownloadRecordName = "downloads.json";

// Window label → zoom in percent. Entries out of the zoom range, or not
// whole numbers, are left out.
using ZoomLevels = std::map<std::string, int>;
std::optional<ZoomLevels> parse_zoom_levels(std::string_view text);
std::string serialise_zoom_levels(const ZoomLevels& levels);

enum class NotificationDecision { Allow, Block };
// Origin ("https://host[:port]") → the user's answer. Entries that are not
// an origin or not an answer are left out.
using NotificationDecisions = std::map<std::string, NotificationDecision>;
std::optional<NotificationDecisions> parse_notification_decisions(std::string_view text);
std::string serialise_notification_decisions(const NotificationDecisions& decisions);

// Origin → whether its pages may start several downloads without a click;
// kept in the same form as the notification decisions.
using DownloadDecisions = std::map<std::string, NotificationDecision>;
inline std::optional<DownloadDecisions> parse_download_decisions(std::string_view text)
{
    return parse_notification_decisions(text);
}
inline std::string serialise_download_decisions(const DownloadDecisions& decisions)
{
    return serialise_notification_decisions(decisions);
}

// Reading and writing a record file.
enum class RecordState { Missing, Read, Unreadable };
struct RecordText {
    RecordState state = RecordState::Missing;
    std::string text;
};
RecordText read_record(const std::filesystem::path& path);

// Writes a new file next to the record and renames it over the record, so
// that the record is always either the old or the new one, whole.
Result<> write_record(const std::filesystem::path& path, std::string_view text);

// What the window says when a record could not be used: set aside under
// `kept_as`, or (when even that failed) left where it is for `reason`.
std::string record_set_aside_notice(std::string_view what, std::string_view kept_as);
std::string record_unusable_notice(std::string_view what, std::string_view reason);

// Moves a record that could not be used out of the way, to "<name>.damaged"
// (or "<name>.damaged-2" and so on: nothing is replaced). Returns the new path.
Result<std::filesystem::path> set_record_aside(const std::filesystem::path& path);

}  // namespace shell
