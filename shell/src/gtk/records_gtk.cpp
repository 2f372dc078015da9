#include "records_gtk.h"

#include <glib.h>

#include <map>
#include <memory>

#include "app_handle.h"
#include "shell/site_settings.h"
#include "widget_state_gtk.h"

namespace shell {

namespace {

struct Kept {
    explicit Kept(Record record) : record(std::move(record)) {}
    Record record;
    TimerSource write;
};

// By file name: each record is its own, whatever it holds.
std::map<std::string, std::unique_ptr<Kept>>& records()
{
    static std::map<std::string, std::unique_ptr<Kept>> kept;
    return kept;
}

void write(Kept& kept)
{
    if (Result<> written = kept.record.flush(); !written)
        g_printerr("%s is not kept: %s\n", kept.record.path().c_str(), written.error().description().c_str());
}

gboolean on_write_due(gpointer data)
{
    Kept& kept = *static_cast<Kept*>(data);
    kept.write.fired();
    write(kept);
    return G_SOURCE_REMOVE;
}

}  // namespace

KeptRecord& kept_record(AppHandle& app, const char* name, std::string_view what, Record::Usable usable)
{
    std::unique_ptr<Kept>& kept = records()[name];
    if (kept) return kept->record;
    const std::filesystem::path path =
        std::filesystem::path(g_get_user_data_dir()) / app.description().identifier / name;
    kept = std::make_unique<Kept>(Record(path, std::move(usable)));
    const Record::Loaded loaded = kept->record.load();
    if (loaded.unusable && loaded.set_aside_as) {
        g_printerr("%s cannot be used (%s); it is kept as %s and the defaults are used.\n", path.c_str(),
                   loaded.problem.c_str(), loaded.set_aside_as->c_str());
        app.add_notice(record_set_aside_notice(what, loaded.set_aside_as->filename().string()));
    } else if (loaded.unusable) {
        g_printerr("%s cannot be used; the defaults are used and changes are not kept (%s).\n", path.c_str(),
                   loaded.problem.c_str());
        app.add_notice(record_unusable_notice(what, loaded.problem));
    }
    return kept->record;
}

void record_set(KeptRecord& record, const std::string& key, nlohmann::json value)
{
    record.set(key, std::move(value), Record::Clock::now());
    for (auto& [name, kept] : records()) {
        if (&kept->record != &record || kept->write.pending()) continue;
        kept->write.start("shell-record-write", static_cast<guint>(Record::kWriteDelay.count()), on_write_due,
                          kept.get());
    }
}

void flush_records()
{
    for (auto& [name, kept] : records()) {
        kept->write.cancel();
        write(*kept);
    }
}

}  // namespace shell
