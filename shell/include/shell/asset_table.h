#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

// One asset as stored in the program image: Brotli-compressed bytes.
struct Asset {
    std::string_view path;  // absolute within the local origin, e.g. "/index.html"
    std::span<const std::uint8_t> compressed;
};

// Read-only map from local-origin paths to stored assets, generated at build
// time. The table never owns or caches decompressed bytes.
class AssetTable {
public:
    constexpr AssetTable() = default;
    constexpr explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

    std::span<const Asset> assets() const noexcept { return assets_; }
    std::size_t size() const noexcept { return assets_.size(); }

    // The decompressed bytes stored under `path`, nullopt when the table has
    // no such path, or an error when the stored bytes are damaged.
    Result<std::optional<std::string>> lookup(std::string_view path) const;

private:
    std::span<const Asset> assets_;
};

}  // namespace shell
