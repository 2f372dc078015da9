#pragma once

// The website-data folder the engine keeps sign-ins in: the cookie store's
// check before the engine opens it, what the user is told when sign-ins
// can't be kept, and when the folder's disk runs low. POSIX only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr const char* kCookieStoreName = "cookies.sqlite";

// Whether SQLite finds the store whole (PRAGMA quick_check on a read-only
// connection). A store it can't open for a reason of its own (busy, no
// permission) counts as whole: the engine will say what it can't do.
bool cookie_store_is_whole(const std::filesystem::path& store);

// Sets the cookie store in `data_dir` aside (with the engine's journal files)
// when it is not a whole database, or a folder is in its place. Returns what
// the user is told, or nothing when the store is fine or missing. Holds the
// folder's lock meanwhile, so two copies starting at once set it aside once.
std::optional<std::string> check_cookie_store(const std::filesystem::path& data_dir);

// What the notice says when the website-data folder can't be written.
std::string storage_notice(std::string_view reason);

// Why a folder can't hold website data, from the errno of the failed step.
std::string storage_problem(std::string_view folder, int error_number);

// What the notice says when a damaged cookie store was set aside as `new_name`.
std::string set_aside_notice(std::string_view new_name);

// Free space below which new sign-ins may no longer be written.
inline constexpr std::uint64_t kLowDiskBytes = 50ull * 1024 * 1024;

// Tells once when the data folder's disk runs low, and again only after it
// had room in between.
class LowDiskWatch {
public:
    // Whether to tell the user now, given the bytes available to us.
    bool should_tell(std::uint64_t available_bytes);

private:
    bool told_ = false;
};

std::string low_disk_notice();

}  // namespace shell
