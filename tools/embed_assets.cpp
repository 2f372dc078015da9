// Build-time tool: compresses files with Brotli and writes them out as a C++
// shell::AssetTable, keyed by their paths below ROOT ("/index.html"), so the
// program never compresses anything at start-up.
//
// usage: embed_assets [--identity] OUTPUT.cpp HEADER NAMESPACE::NAME ROOT FILE...
//
// HEADER is included by the output and declares
//   extern const shell::AssetTable NAME;
// inside NAMESPACE. --identity stores the files as they are, for a shell built
// without a Brotli decoder.

#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The smallest window that holds the whole input keeps the decoder's buffer
// as small as the asset.
int window_bits_for(std::size_t size)
{
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
    return bits;
}

bool compress(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& output)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    output.resize(size);
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits_for(input.size()), BROTLI_MODE_TEXT, input.size(),
                              input.data(), &size, output.data()) == BROTLI_FALSE)
        return false;
    output.resize(size);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* program = argv[0];
    const bool identity = argc > 1 && std::string_view(argv[1]) == "--identity";
    if (identity) {
        --argc;
        ++argv;
    }
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s [--identity] OUTPUT.cpp HEADER NAMESPACE::NAME ROOT FILE...\n", program);
        return 2;
    }
    const std::string symbol = argv[3];
    const std::size_t separator = symbol.rfind("::");
    if (separator == std::string::npos) {
        std::fprintf(stderr, "%s: expected NAMESPACE::NAME\n", argv[3]);
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[4]);

    std::string arrays;
    std::string entries;
    for (int i = 5; i < argc; ++i) {
        const fs::path file = fs::weakly_canonical(argv[i]);
        const fs::path relative = file.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") {
            std::fprintf(stderr, "%s: not below %s\n", argv[i], argv[4]);
            return 1;
        }
        std::error_code error;
        if (!fs::is_regular_file(file, error)) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 1;
        }
        const std::vector<std::uint8_t> content = read_file(file);
        std::vector<std::uint8_t> stored = content;
        if (!identity && !compress(content, stored)) {
            std::fprintf(stderr, "%s: compression failed\n", argv[i]);
            return 1;
        }

        const std::string name = "asset_" + std::to_string(i - 5);
        arrays += "constexpr std::uint8_t " + name + "[] = {";
        for (std::size_t b = 0; b < stored.size(); ++b)
            arrays += (b % 20 == 0 ? "\n    " : "") + std::to_string(stored[b]) + ",";
        arrays += "\n};\n\n";
        entries += "    {\"/" + relative.generic_string() + "\", " + name + ", " + std::to_string(content.size()) +
                   ", " + std::to_string(shell::asset_digest(content)) + "u, shell::AssetEncoding::" +
                   (identity ? "Identity" : "Brotli") + "},\n";
    }

    std::ofstream out(argv[1]);
    out << "// Generated from " << argv[4] << " at build time.\n"
        << "#include \"" << argv[2] << "\"\n\n"
        << "namespace {\n\n"
        << arrays << "constexpr shell::Asset assets[] = {\n"
        << entries << "};\n\n"
        << "}  // namespace\n\n"
        << "namespace " << symbol.substr(0, separator) << " {\n\n"
        << "constexpr shell::AssetTable " << symbol.substr(separator + 2) << "(assets);\n\n"
        << "}\n";
    return out ? 0 : 1;
}
