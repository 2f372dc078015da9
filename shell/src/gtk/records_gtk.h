#pragma once

// The shell's records in the program's data folder (site_settings.h), read
// and written from the GTK backend. Problems are told on standard error and
// are never fatal.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class AppHandle;

std::filesystem::path record_path(const AppHandle& app, const char* name);

// The record's text when it can be used. A record that cannot be read, or
// that `usable` rejects, is set aside so that the next write does not replace
// it, and the user is told in a notice (`what` names the record's contents);
// if it cannot be set aside, `writable` becomes false.
std::optional<std::string> load_record(AppHandle& app, const char* name, std::string_view what,
                                       const std::function<bool(std::string_view)>& usable, bool& writable);

// A record read once per run and shared by every window: its value (the
// default when the record is missing or unusable) and whether it may be
// written back.
template <typename Value>
struct KeptRecord {
    Value value{};
    bool writable = true;
};

template <typename Value>
KeptRecord<Value>& kept_record(AppHandle& app, const char* name, std::string_view what,
                               std::optional<Value> (*parse)(std::string_view))
{
    // By name: two records may hold values of one type.
    static std::map<std::string, KeptRecord<Value>, std::less<>> records;
    if (const auto found = records.find(std::string_view(name)); found != records.end()) return found->second;
    KeptRecord<Value>& record = records[name];
    std::optional<Value> parsed;
    load_record(
        app, name, what, [&](std::string_view text) { return (parsed = parse(text)).has_value(); }, record.writable);
    if (parsed) record.value = std::move(*parsed);
    return record;
}

void save_record(const std::filesystem::path& path, std::string_view text, bool writable);

}  // namespace shell
