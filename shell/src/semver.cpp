/*
 * Reads and writes versions of exactly three numbers, such as 1.2.3. SemVer::parse cuts the text
 * at its dots and has each piece checked and converted; any failure gives an error that quotes the
 * whole text.
 */
#include <charconv>
#include <limits>

#include "shell/app_description.h"

namespace shell {

namespace {

// One numeric identifier: digits only, no leading zero unless it is "0".
bool parse_component(std::string_view text, unsigned& out)
{
    // "0" passes, "01" and an empty piece do not.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The digits are already checked, so what from_chars can still refuse is a number too large
    // for unsigned.
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text)
{
    SemVer version;
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return make_error("invalid semantic version \"" + std::string(text) + "\"");
        const std::string_view part = last ? rest : rest.substr(0, dot);
        if (!parse_component(part, *parts[i]))
            return make_error("invalid semantic version \"" + std::string(text) + "\"");
        if (!last) rest.remove_prefix(dot + 1);
    }
    return version;
}

std::string SemVer::to_string() const
{
    return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
}

}  // namespace shell
