#include "shell/website_data.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "shell/kept_files.h"

namespace shell {

namespace {

// How long the cookie store's check waits for another process's lock on the
// data folder (a moment: another copy writing one of its records).
constexpr std::chrono::milliseconds kCookieCheckLockWait{500};

}  // namespace

bool cookie_store_is_whole(const std::filesystem::path& store)
{
    sqlite3* db = nullptr;
    int status = sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    bool whole = true;
    if (status == SQLITE_OK) {
        // The engine may be writing it from another copy of the program.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* check = nullptr;
        status = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
        if (status == SQLITE_OK) {
            status = sqlite3_step(check);
            if (status == SQLITE_ROW) {
                const auto* answer = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
                whole = answer != nullptr && std::strcmp(answer, "ok") == 0;
                status = SQLITE_OK;
            }
        }
        sqlite3_finalize(check);
    }
    // Only what says the file is not a database, or a damaged one, counts.
    const int primary = status & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) whole = false;
    sqlite3_close(db);
    return whole;
}

std::optional<std::string> check_cookie_store(const std::filesystem::path& data_dir)
{
    // Off the event loop, but start-up waits for this: another process that
    // keeps the folder locked longer leaves the store as it is this run.
    Result<std::optional<FolderLock>> lock = FolderLock::try_take(data_dir, kCookieCheckLockWait);
    if (!lock || !lock.value()) return std::nullopt;  // the write check before this says why
    const std::filesystem::path store = data_dir / kCookieStoreName;
    struct stat status {};
    if (::lstat(store.c_str(), &status) != 0) return std::nullopt;
    // A link is the user's doing; the engine follows it.
    if (S_ISLNK(status.st_mode)) return std::nullopt;
    if (S_ISREG(status.st_mode) && cookie_store_is_whole(store)) return std::nullopt;

    // The engine's journal files go with the store.
    constexpr std::string_view kCompanions[] = {"-wal", "-shm", "-journal"};
    Result<std::optional<std::filesystem::path>> aside = set_aside(store, kCompanions);
    if (!aside) {
        const int error = errno;
        std::fprintf(stderr, "%s\n", aside.error().description().c_str());
        return storage_notice(storage_problem(data_dir.string(), error));
    }
    if (!aside.value()) return std::nullopt;
    std::fprintf(stderr, "%s could not be read; it is kept as %s.\n", store.c_str(), aside.value()->c_str());
    return set_aside_notice(aside.value()->filename().string());
}

std::string storage_notice(std::string_view reason)
{
    return "Tovane can't save your sign-in: " + std::string(reason) +
           ". You will need to sign in again the next time Tovane starts.";
}

std::string storage_problem(std::string_view folder, int error_number)
{
    const std::string where(folder);
    switch (error_number) {
    case EROFS:
    case EACCES:
    case EPERM: return "the folder " + where + " is read-only";
    case ENOTDIR:
    case EEXIST: return "a file is in the way of the folder " + where;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "the disk that holds " + where + " is full";
    default: return where + ": " + std::strerror(error_number);
    }
}

std::string set_aside_notice(std::string_view new_name)
{
    return "Tovane's saved sign-in could not be read and was set aside as " + std::string(new_name) +
           ". You may need to sign in again.";
}

bool LowDiskWatch::should_tell(std::uint64_t available_bytes)
{
    const bool low = available_bytes < kLowDiskBytes;
    const bool tell = low && !told_;
    told_ = low;
    return tell;
}

std::string low_disk_notice()
{
    return "The disk that holds Tovane's data is almost full. New sign-ins and settings may not be saved until "
           "you free some space on it.";
}

}  // namespace shell
