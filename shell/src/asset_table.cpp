#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {

namespace {

// A stored size beyond this is damage, not an asset.
constexpr std::size_t kMaxAssetSize = std::size_t{64} << 20;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

Result<std::string> decompress(const Asset& asset)
{
    const auto damaged = [&](const char* what) {
        return make_error("stored asset " + std::string(asset.path) + " is damaged: " + what);
    };
    if (asset.size > kMaxAssetSize) return damaged("implausible size");

    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return make_error("cannot create a Brotli decoder");

    std::string bytes(asset.size, '\0');
    std::size_t available_in = asset.compressed.size();
    const std::uint8_t* next_in = asset.compressed.data();
    std::size_t available_out = bytes.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(bytes.data());
    // The output buffer is exactly the stored size: the decoder can never
    // write past it, and asking for more space means the stream is too long.
    switch (BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr)) {
    case BROTLI_DECODER_RESULT_SUCCESS:
        break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return damaged("truncated");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return damaged("longer than its stored size");
    case BROTLI_DECODER_RESULT_ERROR:
    default:
        return damaged(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
    if (available_out != 0) return damaged("shorter than its stored size");
    if (available_in != 0) return damaged("data after the end of the stream");
    if (asset_digest({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) != asset.digest)
        return damaged("digest mismatch");
    return bytes;
}

}  // namespace

Result<std::optional<std::string>> AssetTable::lookup(std::string_view path) const
{
    const auto found = std::ranges::find(assets_, path, &Asset::path);
    if (found == assets_.end()) return std::optional<std::string>();
    Result<std::string> bytes = decompress(*found);
    if (!bytes) return std::move(bytes).take_error();
    return std::optional<std::string>(std::move(bytes).value());
}

Result<ServedAsset> AssetTable::serve(std::string_view path) const
{
    for (std::string_view candidate : {path, fallback_path}) {
        Result<std::optional<std::string>> found = lookup(candidate);
        if (!found) return std::move(found).take_error();
        if (found.value()) return ServedAsset{std::move(*found.value()), "text/html"};
    }
    return make_error("no asset for " + std::string(path) + " and no " + std::string(fallback_path));
}

}  // namespace shell
