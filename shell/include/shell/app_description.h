#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.h"
#include "shell/permission_grant.h"
#include "shell/result.h"

namespace shell {

struct SemVer {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    // Accepts exactly MAJOR.MINOR.PATCH (no pre-release or build part, no
    // leading zeros).
    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// An 8-bit RGBA image, rows top to bottom, not premultiplied.
struct Icon {
    unsigned width = 0;
    unsigned height = 0;
    std::span<const std::uint8_t> rgba;
};

// Everything the shell needs to know about the application before it opens a
// window. Built once, then owned by the shell until the process ends.
struct AppDescription {
    std::string product_name;
    SemVer version;
    std::string identifier;  // reverse-domain application id
    std::string authors;
    std::string description;
    std::string package_name;
    std::array<std::string_view, 5> icon_paths;
    Icon window_icon;
    AssetTable assets;
    PermissionGrant permissions;
};

}  // namespace shell
