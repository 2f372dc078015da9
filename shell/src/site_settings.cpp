#include "shell/site_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "shell/keys.h"

namespace shell {

namespace {

using nlohmann::json;

std::optional<json> parse_object(std::string_view text)
{
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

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

std::string errno_text(int error)
{
    return std::generic_category().message(error);
}

}  // namespace

std::optional<ZoomLevels> parse_zoom_levels(std::string_view text)
{
    std::optional<json> object = parse_object(text);
    if (!object) return std::nullopt;
    ZoomLevels levels;
    for (const auto& [label, value] : object->items()) {
        if (!value.is_number_integer()) continue;
        const auto percent = value.get<long long>();
        if (percent < kZoomMin || percent > kZoomMax) continue;
        levels.emplace(label, static_cast<int>(percent));
    }
    return levels;
}

std::string serialise_zoom_levels(const ZoomLevels& levels)
{
    json object = json::object();
    for (const auto& [label, percent] : levels) object[label] = percent;
    return object.dump(2) + "\n";
}

std::optional<NotificationDecisions> parse_notification_decisions(std::string_view text)
{
    std::optional<json> object = parse_object(text);
    if (!object) return std::nullopt;
    NotificationDecisions decisions;
    for (const auto& [origin, value] : object->items()) {
        if (!is_origin(origin) || !value.is_string()) continue;
        const auto& answer = value.get_ref<const std::string&>();
        if (answer == "allow")
            decisions.emplace(origin, NotificationDecision::Allow);
        else if (answer == "block")
            decisions.emplace(origin, NotificationDecision::Block);
    }
    return decisions;
}

std::string serialise_notification_decisions(const NotificationDecisions& decisions)
{
    json object = json::object();
    for (const auto& [origin, decision] : decisions)
        object[origin] = decision == NotificationDecision::Allow ? "allow" : "block";
    return object.dump(2) + "\n";
}

RecordText read_record(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {error ? RecordState::Unreadable : RecordState::Missing, {}};
    std::ifstream file(path, std::ios::binary);
    if (!file || !std::filesystem::is_regular_file(path, error)) return {RecordState::Unreadable, {}};
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return {RecordState::Unreadable, {}};
    return {RecordState::Read, std::move(text).str()};
}

Result<> write_record(const std::filesystem::path& path, std::string_view text)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return make_error("cannot make " + path.parent_path().string() + ": " + error.message());

    std::filesystem::path fresh = path;
    fresh += ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return make_error("cannot write " + fresh.string() + ": " + errno_text(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(fresh.c_str());
            return make_error("cannot write " + fresh.string() + ": " + errno_text(saved));
        }
        written += static_cast<std::size_t>(n);
    }
    int failure = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(fresh.c_str());
        return make_error("cannot write " + fresh.string() + ": " + errno_text(failure));
    }
    std::filesystem::rename(fresh, path, error);
    if (error) {
        ::unlink(fresh.c_str());
        return make_error("cannot replace " + path.string() + ": " + error.message());
    }
    return Result<>::success();
}

Result<std::filesystem::path> set_record_aside(const std::filesystem::path& path)
{
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path aside = path;
        aside += n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n);
        // link() fails rather than replace a file already there.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            ::unlink(path.c_str());
            return aside;
        }
        if (errno != EEXIST) return make_error("cannot set " + path.string() + " aside: " + errno_text(errno));
    }
    return make_error("cannot set " + path.string() + " aside: too many damaged copies");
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

}  // namespace shell
