/*
 * Turns what a link, server or engine calls a download into a file the shell owns on disk, and
 * words its size and permission to start. A raw name goes through chosen_name() and safe_name(),
 * then Folder::claim() numbers it until a new file can be created. The ClaimedFile that results
 * keeps its descriptor open, which lets release() tell that file from a later one of the same
 * name. Folder and ClaimedFile each own one descriptor, with -1 meaning none. The size texts,
 * UserActivation and verdict() touch no files.
 */
#include "shell/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <cmath>
#include <cstring>
#include <utility>

#include "shell/kept_files.h"

namespace shell::downloads {

namespace {

constexpr char kReplacement = '_';
// More alternatives than this means something is wrong with the folder.
constexpr unsigned kMaxAlternatives = 9999;

// A lone "/" survives, so the root folder does not turn into an empty path.
std::string_view trim_trailing_slashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// C0 and C1 controls, and the marks that reorder text on screen (which can
// make "evil.exe" read as something harmless).
bool is_unsafe_character(gunichar c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// `text` with every invalid byte and unsafe character replaced.
std::string replace_unsafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const gchar* at = text.data() + i;
        // A bad or incomplete sequence costs one byte, not its supposed length, so a good
        // character right after a stray byte is kept. The bytes E2 82 at the end of the text
        // become "__".
        const gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(text.size() - i));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || (c == 0 && *at == '\0')) {
            out += kReplacement;
            ++i;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
        if (is_unsafe_character(c))
            out += kReplacement;
        else
            out.append(at, length);
        i += length;
    }
    return out;
}

// The extension worth keeping when a name is shortened or numbered: a short
// final ".xyz" that is not the whole name.
std::size_t extension_start(std::string_view name)
{
    // Without an extension the result is name.size(), so that substr() from there is empty and
    // callers need no special case. "archive.tar.gz" gives 11, the last dot; ".bashrc" and "notes.
    // final draft" give their full length.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name.size();
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 15 || extension.find(' ') != std::string_view::npos)
        return name.size();
    return dot;
}

// The longest prefix of valid UTF-8 `text` of at most `bytes` bytes that ends
// on a character boundary.
std::string_view cut(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back: "aé" (61 C3 A9) cut to 2 bytes gives "a".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// `stem` + `suffix` + `extension` within `limit` bytes, shortening the stem.
std::string fit(std::string_view stem, std::string_view suffix, std::string_view extension,
                std::size_t limit = kMaxNameBytes)
{
    // Unsigned arithmetic: `limit` has to be at least the suffix and extension together, or `room`
    // wraps to a huge value and nothing is shortened. extension_start() keeps the extension to 16
    // bytes with its dot.
    const std::size_t room = limit - suffix.size() - extension.size();
    std::string name(cut(stem, room));
    name += suffix;
    name += extension;
    return name;
}

// Tabs and other controls need no test here, as replace_unsafe() has already turned them into '_'.
bool is_blank(char c)
{
    return c == ' ';
}

}  // namespace

// Falls back to Downloads under `home` when the desktop's folder is empty, relative or the home
// folder itself. Both are trimmed first, so "/home/u/" still equals "/home/u". A home of "/"
// becomes empty to give "/Downloads", not "//Downloads".
std::string folder_for(std::string_view desktop_download_dir, std::string_view home)
{
    const std::string_view folder = trim_trailing_slashes(desktop_download_dir);
    const std::string_view home_folder = trim_trailing_slashes(home);
    if (folder.empty() || folder.front() != '/' || folder == home_folder) {
        std::string fallback(home_folder == "/" ? "" : home_folder);
        return fallback + "/Downloads";
    }
    return std::string(folder);
}

std::string safe_name(std::string_view suggested)
{
    const std::size_t separator = suggested.find_last_of("/\\");
    if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);

    // Replacing comes before trimming: a control in front of a dot becomes '_' and stays, so the
    // dot is no longer leading. Names made of dots and spaces alone, such as "..", end up empty
    // and become "download".
    std::string name = replace_unsafe(suggested);
    // Blanks around a name hide it; a leading dot hides the file itself.
    std::size_t start = 0;
    while (start < name.size() && (is_blank(name[start]) || name[start] == '.')) ++start;
    std::size_t end = name.size();
    while (end > start && is_blank(name[end - 1])) --end;
    name = name.substr(start, end - start);

    if (name.empty()) return "download";
    if (name.size() <= kMaxNameBytes) return name;
    const std::size_t dot = extension_start(name);
    const std::string_view view(name);
    return fit(view.substr(0, dot), "", view.substr(dot));
}

// The engine's suggestion wins if the server named the file or the link did not; otherwise the
// link's name does. The search ignores case and also matches "filename*=". A plain "attachment"
// names nothing, so the link's name is used.
std::string chosen_name(std::string_view link_name, std::string_view engine_suggestion,
                        std::string_view content_disposition)
{
    std::string disposition(content_disposition);
    std::transform(disposition.begin(), disposition.end(), disposition.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const bool server_named = disposition.find("filename") != std::string::npos;
    if (server_named || link_name.empty()) return std::string(engine_suggestion);
    return std::string(link_name);
}

// "report.pdf" with n = 2 gives "report (2).pdf", and "README" with n = 1 gives "README (1)". With
// n = 0 no number is added, but the name is still shortened to `limit`.
std::string numbered_name(std::string_view name, unsigned n, std::size_t limit)
{
    const std::size_t dot = extension_start(name);
    return fit(name.substr(0, dot), n == 0 ? "" : " (" + std::to_string(n) + ")", name.substr(dot), limit);
}

ClaimedFile::ClaimedFile(std::string name, std::string path, int fd)
    : name_(std::move(name)), path_(std::move(path)), fd_(fd)
{
}

ClaimedFile::ClaimedFile(ClaimedFile&& other) noexcept
    : name_(std::move(other.name_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1))
{
}

ClaimedFile& ClaimedFile::operator=(ClaimedFile&& other) noexcept
{
    // Assigning to itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing leaves the file on disk; deleting it takes one of the folder's release calls.
ClaimedFile::~ClaimedFile()
{
    if (fd_ >= 0) ::close(fd_);
}

Result<Folder> Folder::open(const std::string& path)
{
    if (g_mkdir_with_parents(path.c_str(), 0755) != 0) {
        // Copied at once, because building the message may change errno.
        const int error = errno;
        return make_error("cannot create the download folder " + path + ": " + std::strerror(error));
    }
    // Later calls work relative to this descriptor, so they stay with the same folder even if its
    // path is renamed. O_DIRECTORY makes the open fail on anything but a folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return make_error("cannot open the download folder " + path + ": " + std::strerror(error));
    }
    return Folder(fd, path);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder()
{
    if (fd_ >= 0) ::close(fd_);
}

Result<ClaimedFile> Folder::claim(std::string_view name, std::string_view partial_suffix) const
{
    // A finished name must not look like another download's partial file: with the suffix ".part",
    // "a.part" becomes "a_part".
    std::string base(name);
    if (!partial_suffix.empty() && base.size() > partial_suffix.size() && base.ends_with(partial_suffix))
        base[base.size() - partial_suffix.size()] = kReplacement;
    // The partial file's name has to fit as well.
    const std::size_t limit = kMaxNameBytes - std::min(partial_suffix.size(), kMaxNameBytes / 2);

    for (unsigned n = 0; n <= kMaxAlternatives; ++n) {
        const std::string candidate = numbered_name(base, n, limit);
        // A number is passed over if its partial name is in use, even by a dangling link, or can't
        // be checked. The engine's partial file thus doesn't start out on top of someone else's.
        if (!partial_suffix.empty()) {
            const std::string partial = candidate + std::string(partial_suffix);
            struct stat status {};
            if (::fstatat(fd_, partial.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
        }
        // Creating the file is what claims the name. EEXIST moves on to the next number; any other
        // error would not be cured by one, so it ends the search.
        const int fd = create_new_at(fd_, candidate.c_str(), 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int error = errno;
            return make_error("cannot create " + candidate + " in " + path_ + ": " + std::strerror(error));
        }
        return ClaimedFile(candidate, path_ + "/" + candidate, fd);
    }
    return make_error("no free name for " + base + " in " + path_);
}

// Deletes the claimed file if its name still leads to it. Device and inode are compared because
// something else may have been renamed over the claim; that is left alone, and the result is
// false.
bool Folder::release(const ClaimedFile& file) const
{
    struct stat claimed {};
    struct stat current {};
    if (file.fd() < 0 || ::fstat(file.fd(), &claimed) != 0) return false;
    if (::fstatat(fd_, file.name().c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // The claim holds the file open, so no other file can have its inode.
    if (!S_ISREG(current.st_mode) || current.st_dev != claimed.st_dev || current.st_ino != claimed.st_ino) return false;
    return ::unlinkat(fd_, file.name().c_str(), 0) == 0;
}

bool Folder::release_unfinished(const ClaimedFile& file) const
{
    if (release(file)) return true;
    // Another file has the name now, or the claim could not be checked. An empty regular file is
    // still removed as a leftover; one with even a single byte stays.
    struct stat current {};
    if (::fstatat(fd_, file.name().c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(current.st_mode) || current.st_size != 0) return false;
    return ::unlinkat(fd_, file.name().c_str(), 0) == 0;
}

bool Folder::remove_partial(const ClaimedFile& file, std::string_view suffix) const
{
    // With an empty suffix the partial name would be the claimed file's own, and this would delete
    // it.
    if (suffix.empty()) return false;
    const std::string partial = file.name() + std::string(suffix);
    struct stat status {};
    if (::fstatat(fd_, partial.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::unlinkat(fd_, partial.c_str(), 0) == 0;
}

// Units are decimal. 9,940 bytes show as "9.9 KB" and 9,960 as "10 KB". 999,600 round to 1000 KB,
// so the loop goes on to "1.0 MB"; it divides the unrounded value, so rounding errors don't add
// up. The last unit ends the loop whatever the value.
std::string size_text(std::uint64_t bytes)
{
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    for (;;) {
        // One decimal below 10, whole numbers above; rounding may reach the next unit.
        const double shown = value < 9.95 ? std::round(value * 10.0) / 10.0 : std::round(value);
        if (shown < 1000.0 || unit + 1 == std::size(kUnits)) {
            char text[32];
            if (shown < 10.0)
                std::snprintf(text, sizeof text, "%.1f %s", shown, kUnits[unit]);
            else
                std::snprintf(text, sizeof text, "%.0f %s", shown, kUnits[unit]);
            return text;
        }
        value /= 1000.0;
        ++unit;
    }
}

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total)
{
    // A total that is missing, zero or already exceeded can't be right, so what has arrived is
    // shown alone.
    if (!total || *total == 0 || *total < received) return size_text(received);
    return size_text(received) + " of " + size_text(*total);
}

// False without an activation or for a time before it; exactly kActivationMicroseconds later still
// counts.
bool UserActivation::recent(std::int64_t now_us) const noexcept
{
    return at_ && now_us >= *at_ && now_us - *at_ <= kActivationMicroseconds;
}

// Clears the activation even if it was too old, so one user action can't vouch for two downloads.
bool UserActivation::take(std::int64_t now_us) noexcept
{
    const bool was_recent = recent(now_us);
    at_.reset();
    return was_recent;
}

// The stored answer counts only when there is no user action and the free download is spent. Even
// Answer::Block therefore doesn't stop a download the user started, while (false, true,
// Answer::None) gives Verdict::Ask.
Verdict verdict(bool user_activated, bool free_one_used, Answer answer) noexcept
{
    if (user_activated || !free_one_used) return Verdict::Allow;
    switch (answer) {
    case Answer::Allow: return Verdict::Allow;
    case Answer::Block: return Verdict::Block;
    case Answer::None: break;
    }
    return Verdict::Ask;
}

}  // namespace shell::downloads
