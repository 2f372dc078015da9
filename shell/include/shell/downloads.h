#pragma once

// Where a download goes and under which name. A download never replaces,
// truncates or deletes a file that it did not create itself: each one claims
// a new file in the download folder before the engine writes a byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell::downloads {

// The longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The folder downloads go into: the desktop's download folder, or
// `home`/Downloads when none is set, when it is not an absolute path, or when
// it is the home folder itself.
std::string folder_for(std::string_view desktop_download_dir, std::string_view home);

// A plain file name made from a server's or page's suggestion: its last path
// component, with control characters, separators and text-reordering marks
// replaced, no leading dots or surrounding blanks, valid UTF-8, never empty
// ("download") and at most kMaxNameBytes long, cut on a character boundary
// and keeping a short extension.
std::string safe_name(std::string_view suggested);

// The name a download is saved under, before safe_name(): a server's own
// Content-Disposition name comes first, then the name the page's link asks
// for (its download attribute), then the engine's suggestion (the address's
// last part), as browsers choose.
std::string chosen_name(std::string_view link_name, std::string_view engine_suggestion,
                        std::string_view content_disposition);

// The `n`th alternative to a safe name: "name (n).ext" (n = 0: the name
// itself), shortened to at most `limit` bytes when needed.
std::string numbered_name(std::string_view name, unsigned n, std::size_t limit = kMaxNameBytes);

// A file that a download created for itself. It stays open while the claim
// is held, so that no other file can take its identity (device and inode).
class ClaimedFile {
public:
    ClaimedFile(std::string name, std::string path, int fd);
    ClaimedFile(ClaimedFile&& other) noexcept;
    ClaimedFile& operator=(ClaimedFile&& other) noexcept;
    ClaimedFile(const ClaimedFile&) = delete;
    ClaimedFile& operator=(const ClaimedFile&) = delete;
    ~ClaimedFile();

    const std::string& name() const noexcept { return name_; }  // within the folder
    const std::string& path() const noexcept { return path_; }  // absolute
    int fd() const noexcept { return fd_; }

private:
    std::string name_;
    std::string path_;
    int fd_ = -1;
};

// An open download folder. Names are claimed relative to the open folder, so
// that a folder swapped for another after opening cannot redirect a download.
class Folder {
public:
    // Opens `path`, creating it (and its parents) when missing.
    static Result<Folder> open(const std::string& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::string& path() const noexcept { return path_; }

    // Creates a new, empty file named `name` or its first free alternative.
    // Creation is atomic and follows no link, so an existing file or link of
    // that name is never opened, and two claims never get the same file.
    //
    // `partial_suffix` names the file an engine writes into before it renames
    // it to the claimed name (name + suffix): a name is only free when that
    // one is free too, names are shortened so that it fits, and a name that
    // ends in the suffix is changed so that it cannot pass for another
    // download's partial file.
    Result<ClaimedFile> claim(std::string_view name, std::string_view partial_suffix = {}) const;

    // Removes a claimed file, but only when the folder still holds that very
    // file; returns whether it removed it.
    bool release(const ClaimedFile& file) const;

    // Removes what stands under a claimed file's name while its download is
    // still being written: the claimed file itself, or the empty stand-in the
    // engine puts in its place until it is done. Anything with bytes in it
    // stays. Returns whether it removed it.
    bool release_unfinished(const ClaimedFile& file) const;

    // Removes the engine's partial file of a claimed file (its name + `suffix`),
    // when it is a plain file; returns whether it removed it.
    bool remove_partial(const ClaimedFile& file, std::string_view suffix) const;

private:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
};

// How far a download has come, as its notice says it: "1.2 MB of 50 MB",
// or just "1.2 MB" when the total is not known (decimal units, as file
// managers show sizes).
std::string size_text(std::uint64_t bytes);
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total);

// A user's click or key on a page, good for one download started within
// kActivationMicroseconds of it.
inline constexpr std::int64_t kActivationMicroseconds = 5'000'000;
class UserActivation {
public:
    void note(std::int64_t now_us) noexcept { at_ = now_us; }
    // Whether an unused activation is recent enough; uses it up.
    bool take(std::int64_t now_us) noexcept;
    // The same, leaving it for the download it is for.
    bool recent(std::int64_t now_us) const noexcept;

private:
    std::optional<std::int64_t> at_;
};

// Downloads a page starts without the user's click: the first goes through;
// the others wait for the user's answer for the page's origin, which is kept.
enum class Answer { None, Allow, Block };
enum class Verdict { Allow, Ask, Block };
// `free_one_used`: the page has had its one download without a click.
Verdict verdict(bool user_activated, bool free_one_used, Answer answer) noexcept;

}  // namespace shell::downloads
