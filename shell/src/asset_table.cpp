/*
 * Finds web assets in a table by path and turns them back into checked bytes with a media type. A
 * request goes from serve to lookup, which hands the matching entry to decode; decode undoes the
 * compression and checks size and digest. A missing asset is an empty optional and lets serve move
 * on to the fallback path, while a damaged one is an error that ends the request. Decoded bytes
 * are not kept, so each request decodes again.
 */
#include "shell/asset_table.h"

#include <algorithm>
#include <memory>

#ifdef SHELL_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace shell {

namespace {

// A stored size beyond this is damage, not an asset.
constexpr std::size_t kMaxAssetSize = std::size_t{64} << 20;

BoxedError damaged(const Asset& asset, std::string_view what)
{
    return make_error("stored asset " + std::string(asset.path) + " is damaged: " + std::string(what));
}

#ifdef SHELL_HAVE_BROTLI
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

// Decodes the whole stream in one call, with all input and all output space supplied up front. A
// result is accepted only if it ends the stream, fills the buffer exactly and uses up the input.
Result<std::string> decompress(const Asset& asset)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return make_error("cannot create a Brotli decoder");

    // decode has already refused sizes above 64 MiB, so a corrupt size cannot cause a huge
    // allocation here.
    std::string bytes(asset.size, '\0');
    std::size_t available_in = asset.stored.size();
    const std::uint8_t* next_in = asset.stored.data();
    std::size_t available_out = bytes.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(bytes.data());
    // The output buffer is exactly the stored size: the decoder can never
    // write past it, and asking for more space means the stream is too long.
    switch (BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr)) {
    case BROTLI_DECODER_RESULT_SUCCESS:
        break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return damaged(asset, "truncated");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return damaged(asset, "longer than its stored size");
    case BROTLI_DECODER_RESULT_ERROR:
    default:
        return damaged(asset, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
    // Success only says that the stream ended. With a stored size of 100 and a stream of 90 bytes,
    // 10 bytes of space remain, and the asset is refused rather than padded with zeros.
    if (available_out != 0) return damaged(asset, "shorter than its stored size");
    if (available_in != 0) return damaged(asset, "data after the end of the stream");
    return bytes;
}
#else
Result<std::string> decompress(const Asset& asset)
{
    return make_error("stored asset " + std::string(asset.path) + " is Brotli-compressed; this build has no decoder");
}
#endif

Result<std::string> decode(const Asset& asset)
{
    if (asset.size > kMaxAssetSize) return damaged(asset, "implausible size");
    Result<std::string> bytes = std::string();
    if (asset.encoding == AssetEncoding::Identity) {
        if (asset.stored.size() != asset.size) return damaged(asset, "not its stored size");
        bytes = std::string(asset.stored.begin(), asset.stored.end());
    } else {
        bytes = decompress(asset);
        if (!bytes) return bytes;
    }
    const std::string& decoded = bytes.value();
    // The digest covers the decoded bytes, so one check serves both encodings and also catches
    // content that is wrong but has the right length.
    if (asset_digest({reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size()}) != asset.digest)
        return damaged(asset, "digest mismatch");
    return bytes;
}

}  // namespace

// Picks the type from the last extension of the last path segment, ignoring ASCII case:
// "js/app.min.JS" gives ".JS" and so text/javascript. A dot in a folder name does not count, and a
// name such as ".html", whose only dot comes first, has no extension.
std::string_view content_type_for(std::string_view path) noexcept
{
    struct Type {
        std::string_view extension;
        std::string_view media_type;
    };
    // What a web page of our own may be made of.
    static constexpr Type types[] = {
        {".html", "text/html"},         {".htm", "text/html"},
        {".css", "text/css"},           {".js", "text/javascript"},
        {".mjs", "text/javascript"},    {".json", "application/json"},
        {".map", "application/json"},   {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},      {".png", "image/png"},
        {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},          {".webp", "image/webp"},
        {".avif", "image/avif"},        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},         {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},           {".otf", "font/otf"},
        {".txt", "text/plain"},         {".xml", "application/xml"},
    };
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const std::string_view extension = name.substr(dot);
    for (const Type& type : types) {
        if (type.extension.size() == extension.size() &&
            std::equal(extension.begin(), extension.end(), type.extension.begin(), [](char a, char b) {
                // Only the letter from the path is lowered, so the extensions in the table must be
                // written in lower case.
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            }))
            return type.media_type;
    }
    return "application/octet-stream";
}

Result<std::optional<std::string>> AssetTable::lookup(std::string_view path) const
{
    const auto found = std::ranges::find(assets_, path, &Asset::path);
    if (found == assets_.end()) return std::optional<std::string>();
    Result<std::string> bytes = decode(*found);
    if (!bytes) return std::move(bytes).take_error();
    return std::optional<std::string>(std::move(bytes).value());
}

Result<ServedAsset> AssetTable::serve(std::string_view path) const
{
    for (std::string_view candidate : {path, fallback_path}) {
        Result<std::optional<std::string>> found = lookup(candidate);
        if (!found) return std::move(found).take_error();
        // The type follows the path that was found: when the fallback stands in, its own extension
        // decides, not that of the requested path.
        if (found.value()) return ServedAsset{std::move(*found.value()), content_type_for(candidate)};
    }
    return make_error("no asset for " + std::string(path) + " and no " + std::string(fallback_path));
}

}  // namespace shell
