#include "records_gtk.h"

#include <glib.h>

#include "app_handle.h"
#include "shell/site_settings.h"

namespace shell {

std::filesystem::path record_path(const AppHandle& app, const char* name)
{
    return std::filesystem::path(g_get_user_data_dir()) / app.description().identifier / name;
}

std::optional<std::string> load_record(AppHandle& app, const char* name, std::string_view what,
                                       const std::function<bool(std::string_view)>& usable, bool& writable)
{
    const std::filesystem::path path = record_path(app, name);
    writable = true;
    RecordText record = read_record(path);
    if (record.state == RecordState::Missing) return std::nullopt;
    if (record.state == RecordState::Read && usable(record.text)) return std::move(record.text);

    const char* problem = record.state == RecordState::Read ? "is damaged" : "cannot be read";
    if (Result<std::filesystem::path> aside = set_record_aside(path)) {
        g_printerr("%s %s; it is kept as %s and the defaults are used.\n", path.c_str(), problem,
                   aside.value().c_str());
        app.add_notice(record_set_aside_notice(what, aside.value().filename().string()));
    } else {
        writable = false;
        g_printerr("%s %s; the defaults are used and changes are not kept (%s).\n", path.c_str(), problem,
                   aside.error().description().c_str());
        app.add_notice(record_unusable_notice(what, aside.error().description()));
    }
    return std::nullopt;
}

void save_record(const std::filesystem::path& path, std::string_view text, bool writable)
{
    if (!writable) return;
    if (Result<> written = write_record(path, text); !written)
        g_printerr("%s is not kept: %s\n", path.c_str(), written.error().description().c_str());
}

}  // namespace shell
