#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

enum class AssetEncoding : std::uint8_t {
    Brotli,    // RFC 7932
    Identity,  // for builds without a Brotli decoder
};

// One asset as stored in the program image.
struct Asset {
    std::string_view path;  // absolute within the local origin, e.g. "/index.html"
    std::span<const std::uint8_t> stored;
    std::size_t size = 0;      // of the decoded bytes
    std::uint64_t digest = 0;  // asset_digest() of the decoded bytes
    AssetEncoding encoding = AssetEncoding::Brotli;
};

// 64-bit FNV-1a. Brotli carries no checksum of its own, so a damaged stream
// can decode into different bytes of the right length; the digest catches it.
constexpr std::uint64_t asset_digest(std::span<const std::uint8_t> bytes) noexcept
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
    return hash;
}

// The media type the local origin declares for an asset, by the extension of
// its path (case-insensitive); "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path) noexcept;

// What the local origin answers to one request.
struct ServedAsset {
    std::string bytes;
    std::string_view mime_type;
};

// Read-only map from local-origin paths to stored assets, generated at build
// time. The table never owns or caches decoded bytes.
class AssetTable {
public:
    // Every request for a path the table does not hold is answered with this.
    static constexpr std::string_view fallback_path = "/index.html";

    constexpr AssetTable() = default;
    constexpr explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

    std::span<const Asset> assets() const noexcept { return assets_; }
    std::size_t size() const noexcept { return assets_.size(); }

    // The decoded bytes stored under `path`, nullopt when the table has
    // no such path, or an error when the stored bytes are damaged.
    Result<std::optional<std::string>> lookup(std::string_view path) const;

    // The answer to a request for `path`: the asset stored there, else the
    // one at fallback_path, each with the media type of its own path. An
    // error when neither exists or the stored bytes are damaged.
    Result<ServedAsset> serve(std::string_view path) const;

private:
    std::span<const Asset> assets_;
};

}  // namespace shell
