#include "shell/kept_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace shell {

namespace {

using nlohmann::json;

std::string errno_text(int error)
{
    return std::generic_category().message(error);
}

std::string type_problem(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder is in its place";
    if (S_ISLNK(mode)) return "a link is in its place";
    return "it is not a regular file";
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Closes now; returns 0 or the errno of a failed close.
    int close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

int write_all(int fd, std::string_view text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Moves `from` to `to` unless something is at `to`: a hard link then removal
// of the old name for files, a no-replace rename for folders and on file
// systems without hard links. Returns 0 or the errno.
int move_without_replacing(const std::string& from, const std::string& to, bool& linked)
{
    linked = false;
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            linked = true;
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    }
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace

KeptText read_kept_file(const std::filesystem::path& path, std::size_t limit)
{
    // O_NONBLOCK: a pipe at the path must not wait for a writer. O_NOFOLLOW:
    // a link there is not ours to follow.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return {KeptState::Missing, {}, {}};
        return {KeptState::Unreadable, {}, error == ELOOP ? "a link is in its place" : errno_text(error)};
    }
    Descriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return {KeptState::Unreadable, {}, errno_text(errno)};
    if (!S_ISREG(status.st_mode)) return {KeptState::Unreadable, {}, type_problem(status.st_mode)};
    const std::string too_large = "it is larger than " + std::to_string(limit / 1024) + " KB";
    if (static_cast<std::uintmax_t>(status.st_size) > limit) return {KeptState::Unreadable, {}, too_large};

    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) text.resize(std::min(limit + 1, text.size() + 4096));
        if (got == text.size()) break;
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {KeptState::Unreadable, {}, errno_text(errno)};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return {KeptState::Unreadable, {}, too_large};
    text.resize(got);
    return {KeptState::Read, std::move(text), {}};
}

int create_new_at(int folder_fd, const char* name, unsigned mode)
{
    // O_EXCL: fails on any existing entry, a dangling link included.
    return ::openat(folder_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

Result<> write_kept_file(const std::filesystem::path& path, std::string_view text)
{
    const std::filesystem::path folder = path.parent_path();
    const std::string name = path.filename().string();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return make_error("cannot make " + folder.string() + ": " + error.message());
    Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) return make_error("cannot open " + folder.string() + ": " + errno_text(errno));

    // Only a regular file of ours is replaced; anything else there stays.
    struct stat status {};
    if (::fstatat(folder_fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
        return make_error("cannot replace " + path.string() + ": " + type_problem(status.st_mode));

    // A fresh file with a name of its own: whatever waits at any fixed name
    // (a link to someone's file) is never written through.
    std::string fresh = (folder / ("." + name + ".XXXXXX")).string();
    Descriptor file(::mkostemp(fresh.data(), O_CLOEXEC));
    if (file.get() < 0) return make_error("cannot write in " + folder.string() + ": " + errno_text(errno));
    int failure = write_all(file.get(), text);
    if (failure == 0 && ::fsync(file.get()) != 0) failure = errno;
    if (const int closed = file.close(); failure == 0) failure = closed;
    if (failure == 0 && ::rename(fresh.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(fresh.c_str());
        return make_error("cannot write " + path.string() + ": " + errno_text(failure));
    }
    // The rename itself lasts once the folder is synced.
    ::fsync(folder_fd.get());
    return Result<>::success();
}

Result<std::optional<std::filesystem::path>> set_aside(const std::filesystem::path& path,
                                                       std::span<const std::string_view> companions)
{
    const std::string original = path.string();
    struct stat status {};
    if (::lstat(original.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::optional<std::filesystem::path>();
        return make_error("cannot set " + original + " aside: " + errno_text(errno));
    }
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = original + (n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n));
        // The companions first, then the file: when a name is taken, what was
        // already linked under this choice is unlinked again.
        std::vector<std::pair<std::string, std::string>> moved;  // (old, new) linked
        auto undo = [&] {
            for (const auto& [from, to] : moved) ::unlink(to.c_str());
        };
        int failure = 0;
        for (std::string_view suffix : companions) {
            const std::string from = original + std::string(suffix);
            const std::string to = aside + std::string(suffix);
            bool linked = false;
            failure = move_without_replacing(from, to, linked);
            if (failure == ENOENT) failure = 0;  // no such companion
            else if (failure == 0 && linked) moved.emplace_back(from, to);
            if (failure != 0) break;
        }
        bool linked = false;
        if (failure == 0) failure = move_without_replacing(original, aside, linked);
        if (failure == EEXIST || failure == ENOTEMPTY) {
            undo();
            continue;
        }
        if (failure == ENOENT) {
            // Someone else set it aside meanwhile.
            undo();
            return std::optional<std::filesystem::path>();
        }
        if (failure != 0) {
            undo();
            errno = failure;  // for the caller's words
            return make_error("cannot set " + original + " aside: " + errno_text(failure));
        }
        if (linked) ::unlink(original.c_str());
        for (const auto& [from, to] : moved) ::unlink(from.c_str());
        return std::optional<std::filesystem::path>(aside);
    }
    return make_error("cannot set " + original + " aside: too many damaged copies");
}

Result<std::optional<FolderLock>> FolderLock::try_take(const std::filesystem::path& folder,
                                                      std::chrono::milliseconds wait)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return make_error("cannot open " + folder.string() + ": " + errno_text(errno));
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EWOULDBLOCK && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) return std::optional<FolderLock>();
        return make_error("cannot lock " + folder.string() + ": " + errno_text(error));
    }
    return std::optional<FolderLock>(FolderLock(fd));
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock::~FolderLock()
{
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

Record::Record(std::filesystem::path path, Usable usable, Writer writer)
    : path_(std::move(path)), usable_(std::move(usable)), writer_(std::move(writer))
{
}

json Record::usable_entries(std::string_view text, bool& parsed) const
{
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    parsed = !value.is_discarded() && value.is_object();
    json entries = json::object();
    if (!parsed) return entries;
    for (auto& [key, entry] : value.items())
        if (usable_(key, entry)) entries[key] = std::move(entry);
    return entries;
}

Record::Loaded Record::load()
{
    // Under the lock: another copy starting now must not set aside the record
    // this one has just written in place of a damaged one.
    std::optional<Result<std::optional<FolderLock>>> lock;
    if (std::filesystem::is_directory(path_.parent_path())) lock.emplace(FolderLock::try_take(path_.parent_path()));
    Loaded loaded;
    // Another process is in the folder (another copy writing, or worse): the
    // record is read as it is and nothing is set aside; the next write, under
    // the lock, sets aside what is still damaged then.
    loaded.folder_busy = lock && lock->ok() && !lock->value();
    const KeptText file = read_kept_file(path_);
    if (file.state == KeptState::Missing) return loaded;
    bool parsed = false;
    if (file.state == KeptState::Read) {
        json entries = usable_entries(file.text, parsed);
        if (parsed) {
            entries_ = std::move(entries);
            return loaded;
        }
    }
    if (loaded.folder_busy) return loaded;
    loaded.unusable = true;
    loaded.problem = file.state == KeptState::Read ? "it is damaged" : file.problem;
    Result<std::optional<std::filesystem::path>> aside = set_aside(path_);
    if (!aside) {
        writable_ = false;
        loaded.problem = aside.error().description();
    } else if (aside.value()) {
        loaded.set_aside_as = *aside.value();
    } else {
        loaded.unusable = false;  // gone meanwhile: nothing to tell
    }
    return loaded;
}

Record::Clock::time_point Record::set(const std::string& key, json value, Clock::time_point now)
{
    if (value.is_null())
        entries_.erase(key);
    else
        entries_[key] = value;
    pending_[key] = std::move(value);
    if (!due_) due_ = now + kWriteDelay;
    return *due_;
}

Result<> Record::write_if_due(std::optional<Clock::time_point> now, std::chrono::milliseconds lock_wait)
{
    if (!due_ || (now && *now < *due_)) return Result<>::success();
    if (!writable_) {
        due_.reset();
        pending_.clear();
        return Result<>::success();
    }
    folder_busy_ = false;
    const std::filesystem::path folder = path_.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return make_error("cannot make " + folder.string() + ": " + error.message());
    Result<std::optional<FolderLock>> lock = FolderLock::try_take(folder, lock_wait);
    if (!lock) return std::move(lock).take_error();
    if (!lock.value()) {
        folder_busy_ = true;
        return make_error("cannot write " + path_.string() + ": another program is using " + folder.string());
    }

    // What the record holds now (another copy may have written since), with
    // this run's changes over it.
    json entries = json::object();
    const KeptText file = read_kept_file(path_);
    bool parsed = false;
    if (file.state == KeptState::Read) entries = usable_entries(file.text, parsed);
    if (file.state == KeptState::Unreadable || (file.state == KeptState::Read && !parsed)) {
        Result<std::optional<std::filesystem::path>> aside = set_aside(path_);
        if (!aside) return std::move(aside).take_error();
        if (aside.value())
            std::fprintf(stderr, "%s could not be read; it is kept as %s.\n", path_.c_str(), aside.value()->c_str());
    }
    for (const auto& [key, value] : pending_) {
        if (value.is_null())
            entries.erase(key);
        else
            entries[key] = value;
    }
    // Until it is written, the change stays due.
    if (Result<> written = writer_(path_, entries.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        !written)
        return written;
    due_.reset();
    pending_.clear();
    entries_ = std::move(entries);
    return Result<>::success();
}

}  // namespace shell
