#pragma once

// The files the shell keeps in the user's folders, handled one way: the
// records (small JSON objects of ours in the data folder), the cookie store's
// set-aside and the download claim. POSIX only.
//
// - Opening never follows a link and never blocks: only regular files are
//   read, and records up to a size limit.
// - A record is written to a fresh file of its own in the same folder, synced,
//   and renamed over the record, and only over a regular file: a file or link
//   that someone placed nearby is never written through.
// - Setting a file aside never replaces anything: every set-aside copy is
//   "<name>.damaged", then "<name>.damaged-2", "-3"…
// - Two copies of the program may run at once: a record is re-read and merged
//   under a lock on its folder before each write, so neither loses the
//   other's answers (a later answer for the same key wins). The lock is only
//   ever tried, never waited for without end: while another process holds it,
//   the record is read as it is and its changes wait.
// - A change that could not be written stays due: it is written with the next
//   change, or at exit, and a flush that wrote nothing says why.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

// Records are a few kilobytes; anything this large is not one of ours.
inline constexpr std::size_t kRecordSizeLimit = 1024 * 1024;

enum class KeptState { Missing, Read, Unreadable };
struct KeptText {
    KeptState state = KeptState::Missing;
    std::string text;
    std::string problem;  // why it could not be read
};

// Reads a regular file of at most `limit` bytes. A link, a folder, a pipe or
// a device at `path` is Unreadable, and is never opened for reading.
KeptText read_kept_file(const std::filesystem::path& path, std::size_t limit = kRecordSizeLimit);

// Creates `name` in the open folder `folder_fd` for writing, only when
// nothing (not even a dangling link) has that name. Returns the descriptor,
// or -1 with errno set.
int create_new_at(int folder_fd, const char* name, unsigned mode);

// Replaces the file at `path` with `text`, whole: written to a fresh file in
// the same folder, synced, renamed over `path`. Fails (and leaves `path` as
// it is) when `path` is anything but a regular file.
Result<> write_kept_file(const std::filesystem::path& path, std::string_view text);

// Moves `path` (a file of any type, or a folder) and its companions
// ("<path><suffix>" for each suffix, when there) out of the way, under the
// first free name of "<name>.damaged", "<name>.damaged-2"…, companions
// beside it with the same suffixes. Never replaces a file. Returns the new
// path, or nothing when there was nothing at `path`. On failure errno says
// why.
Result<std::optional<std::filesystem::path>> set_aside(const std::filesystem::path& path,
                                                       std::span<const std::string_view> companions = {});

// An exclusive lock on a folder, held while this lives.
class FolderLock {
public:
    // Takes the lock if it is free within `wait` (tried again every few
    // milliseconds); nothing when another process holds it all that time.
    static Result<std::optional<FolderLock>> try_take(const std::filesystem::path& folder,
                                                       std::chrono::milliseconds wait = std::chrono::milliseconds{0});
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A record: a JSON object in a file, read once per run, whose entries are
// changed one key at a time. `usable` says which entries are kept (the others
// are left out when it is read). Changes are written together a short while
// after the first (kWriteDelay), or at once by flush(): each write takes the
// folder's lock, reads the record again, applies this run's changes over it
// and writes it back. A write that fails (or finds the lock held) keeps the
// changes due: the next write_if_due() or flush() tries again.
class Record {
public:
    using Clock = std::chrono::steady_clock;
    using Usable = std::function<bool(const std::string& key, const nlohmann::json& value)>;
    using Writer = std::function<Result<>(const std::filesystem::path&, std::string_view)>;
    static constexpr std::chrono::milliseconds kWriteDelay{500};

    Record(std::filesystem::path path, Usable usable, Writer writer = write_kept_file);

    // The longest the lock is waited for at exit (flush_at_exit()); on the
    // event loop it is only ever tried.
    static constexpr std::chrono::milliseconds kExitLockWait{2000};

    // What load() found: when the record could not be used, where it was set
    // aside, or why it could not be (then changes are not written); whether
    // another process held the folder's lock (then the record was read as it
    // is, a damaged one left in place, and changes wait for the lock).
    struct Loaded {
        bool unusable = false;
        std::optional<std::filesystem::path> set_aside_as;
        std::string problem;
        bool folder_busy = false;
    };
    Loaded load();

    const std::filesystem::path& path() const noexcept { return path_; }
    // The record's entries, with this run's changes.
    const nlohmann::json& entries() const noexcept { return entries_; }
    bool writable() const noexcept { return writable_; }

    // Sets `key` to `value` (null: removes it). Returns when the change is
    // due to be written.
    Clock::time_point set(const std::string& key, nlohmann::json value, Clock::time_point now);
    std::optional<Clock::time_point> write_due() const noexcept { return due_; }
    // Writes the changes when they are due (or at once when `now` is null).
    // A record found damaged on disk meanwhile is set aside first. Fails, and
    // keeps the changes due, when they could not be written; `lock_wait` is
    // how long another process's lock is waited for.
    Result<> write_if_due(std::optional<Clock::time_point> now,
                          std::chrono::milliseconds lock_wait = std::chrono::milliseconds{0});
    Result<> flush() { return write_if_due(std::nullopt); }
    Result<> flush_at_exit() { return write_if_due(std::nullopt, kExitLockWait); }
    // The last write found the folder's lock held by another process.
    bool folder_busy() const noexcept { return folder_busy_; }

private:
    nlohmann::json usable_entries(std::string_view text, bool& parsed) const;

    std::filesystem::path path_;
    Usable usable_;
    Writer writer_;
    nlohmann::json entries_ = nlohmann::json::object();
    std::map<std::string, nlohmann::json> pending_;
    std::optional<Clock::time_point> due_;
    bool writable_ = true;
    bool folder_busy_ = false;
};

}  // namespace shell
