/*
 * Checks how an asset table stores, looks up and serves files, using both the program's real table
 * and small tables built in place. The helpers read the splash page from its source file and fetch
 * its stored form from the program, so that served bytes can be compared with an independent copy.
 * Lookup answers for exact paths, while serve also falls back to "/index.html". The later tests
 * corrupt copies of the stored page and expect an error rather than altered bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tovane.h"

namespace {

// A file that cannot be opened gives an empty string, so a caller that compares pages should first
// rule that out.
std::string splash_page()
{
    // Binary mode keeps every byte as it is on disk, since the comparisons are exact.
    std::ifstream in(SPLASH_INDEX_HTML, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

shell::AssetTable program_assets()
{
    shell::Result<shell::AppDescription> description = tovane::build_app_description();
    // A failed build becomes an empty table, which shows up in the tests as a wrong size or a
    // failed serve.
    if (!description) return {};
    return description.value().assets;
}

// The stored splash page, as the program holds it.
shell::Asset stored_splash_page()
{
    for (const shell::Asset& asset : program_assets().assets())
        if (asset.path == "/index.html") return asset;
    // Without such an entry the result has no stored bytes; the damage test checks for that before
    // it edits them.
    return {};
}

TEST(AssetTable, TheProgramStoresTheSplashPageCompressed)
{
    const shell::AssetTable assets = program_assets();
    // The splash page and the failure page's template.
    ASSERT_EQ(assets.size(), 2u);
    const auto stored = std::find_if(assets.assets().begin(), assets.assets().end(),
                                     [](const shell::Asset& a) { return a.path == "/index.html"; });
    // Stops here if the entry is missing, because the end iterator must not be dereferenced below.
    ASSERT_NE(stored, assets.assets().end());
    const shell::Asset& asset = *stored;
    EXPECT_EQ(asset.encoding, shell::AssetEncoding::Brotli);
    // The field named size counts the decoded bytes, stored.size() the compressed ones.
    EXPECT_LT(asset.stored.size(), asset.size);

    const std::string page = splash_page();
    // An unreadable source file must not pass as a page to compare with.
    ASSERT_FALSE(page.empty());
    shell::Result<std::optional<std::string>> found = assets.lookup("/index.html");
    ASSERT_TRUE(found) << found.error().description();
    EXPECT_EQ(found.value(), page);

    // Lookup has no fallback: an unknown path is a success holding an empty optional, not an
    // error. Serving the same "/" gives the splash page instead.
    shell::Result<std::optional<std::string>> missing = assets.lookup("/");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing.value());
}

TEST(AssetTable, EveryPathIsAnsweredWithTheSplashPageAsHtml)
{
    const shell::AssetTable assets = program_assets();
    const std::string page = splash_page();
    // The odd forms matter too: a trailing slash, an empty path and a name without its leading
    // slash all end at the fallback. "/no/such/style.css" must come back as HTML, not as a style
    // sheet.
    for (const char* path : {"/", "/index.html", "/dashboard", "/no/such/style.css", "/index.html/", "", "index.html"}) {
        SCOPED_TRACE(path);
        shell::Result<shell::ServedAsset> served = assets.serve(path);
        ASSERT_TRUE(served) << served.error().description();
        EXPECT_EQ(served.value().bytes, page);
        EXPECT_EQ(served.value().mime_type, "text/html");
    }
}

TEST(AssetTable, ServesStoredPathsAndFailsWithoutAFallback)
{
    const std::string page = splash_page();
    const auto* page_bytes = reinterpret_cast<const std::uint8_t*>(page.data());
    // Renaming the entry leaves the table below without "/index.html", and so without a fallback.
    shell::Asset compressed = stored_splash_page();
    compressed.path = "/compressed.html";
    // The compressed asset's digest fits the plain one as well, because it covers the decoded
    // bytes. The stored bytes are a view into page, which has to outlive the table.
    const shell::Asset plain{"/plain.html", {page_bytes, page.size()}, page.size(), compressed.digest,
                             shell::AssetEncoding::Identity};
    const shell::Asset stored[] = {compressed, plain};
    const shell::AssetTable assets(stored);

    for (const char* path : {"/compressed.html", "/plain.html"}) {
        SCOPED_TRACE(path);
        shell::Result<shell::ServedAsset> served = assets.serve(path);
        ASSERT_TRUE(served) << served.error().description();
        EXPECT_EQ(served.value().bytes, page);
    }
    // Neither table holds the path asked for or "/index.html", so serve has to return an error.
    EXPECT_FALSE(assets.serve("/"));
    EXPECT_FALSE(shell::AssetTable().serve("/index.html"));
}

TEST(AssetTable, MediaTypesFollowTheExtension)
{
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/pages/about.htm", "text/html"},
        {"/style.css", "text/css"},
        {"/app.js", "text/javascript"},
        {"/module.mjs", "text/javascript"},
        {"/data.json", "application/json"},
        {"/mark.svg", "image/svg+xml"},
        {"/icons/32x32.png", "image/png"},
        {"/photo.jpg", "image/jpeg"},
        {"/photo.JPEG", "image/jpeg"},
        {"/INDEX.HTML", "text/html"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/fonts/serif.woff2", "font/woff2"},
        {"/module.wasm", "application/wasm"},
        {"/notes.txt", "text/plain"},
        // Unknown, missing or misleading extensions are bytes, never a page.
        {"/archive.tar.gz", "application/octet-stream"},
        {"/script.js.exe", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"/.html", "application/octet-stream"},
        {"/folder.css/file", "application/octet-stream"},
        {"/page.html/", "application/octet-stream"},
        {"/page.", "application/octet-stream"},
    };
    // Only the last extension of the last path segment counts, in either case: "/photo.JPEG" is a
    // JPEG, but "/script.js.exe" is judged by "exe" and "/folder.css/file" has no extension. A
    // leading dot does not start one, so "/.html" is plain bytes.
    for (const Case& test : cases) EXPECT_EQ(shell::content_type_for(test.path), test.type) << test.path;
}

// Each asset goes out with its own type; a path the table does not hold gets
// the fallback page, as the page it is.
TEST(AssetTable, ServedAssetsCarryTheirOwnType)
{
    const std::string page = splash_page();
    const std::string style = "body { color: red }";
    // Returns a view, not a copy; the string passed in must live as long as the asset made from
    // it.
    const auto bytes_of = [](const std::string& text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    // Builds an uncompressed asset, whose decoded size and digest come straight from the text, so
    // it passes the integrity checks.
    const auto plain = [&](std::string_view path, const std::string& text) {
        return shell::Asset{path, bytes_of(text), text.size(), shell::asset_digest(bytes_of(text)),
                            shell::AssetEncoding::Identity};
    };
    const shell::Asset stored[] = {plain("/index.html", page), plain("/style.css", style),
                                   plain("/blob", style)};
    const shell::AssetTable assets(stored);

    struct Case {
        const char* path;
        const std::string& bytes;
        const char* type;
    };
    // "/blob" holds the same bytes as "/style.css" but has no extension, so the type comes from
    // the path and not from the content. For "/missing.css" it comes from the fallback's path.
    const Case cases[] = {
        {"/index.html", page, "text/html"},
        {"/style.css", style, "text/css"},
        {"/blob", style, "application/octet-stream"},
        {"/", page, "text/html"},
        {"/missing.css", page, "text/html"},
        {"/missing.png", page, "text/html"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        shell::Result<shell::ServedAsset> served = assets.serve(test.path);
        ASSERT_TRUE(served) << served.error().description();
        EXPECT_EQ(served.value().bytes, test.bytes);
        EXPECT_EQ(served.value().mime_type, test.type);
    }
}

// Damage to the stored asset: never bytes, neither for the asset's own path nor
// through the fallback.
TEST(AssetTable, DamagedStoredAssetGivesAnError)
{
    const shell::Asset stored = stored_splash_page();
    const std::vector<std::uint8_t> good(stored.stored.begin(), stored.stored.end());
    // The cases below call pop_back and index the middle byte, both undefined on an empty vector.
    ASSERT_FALSE(good.empty());
    const std::string page = splash_page();
    // Swaps in the decoded page but keeps size and digest, which describe decoded bytes. The asset
    // is therefore valid until a case damages it further.
    const auto store_plain = [&page](auto& bytes, auto& asset) {
        bytes.assign(page.begin(), page.end());
        asset.encoding = shell::AssetEncoding::Identity;
    };

    // Each case may change the bytes, the asset's fields or both; the loop hands it fresh copies.
    struct Damage {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&, shell::Asset&)> apply;
    };
    const Damage cases[] = {
        {"empty", [](auto& bytes, auto&) { bytes.clear(); }},
        {"last byte missing", [](auto& bytes, auto&) { bytes.pop_back(); }},
        {"cut in half", [](auto& bytes, auto&) { bytes.resize(bytes.size() / 2); }},
        {"bytes after the stream", [](auto& bytes, auto&) { bytes.push_back(0x3b); }},
        {"a byte in the middle flipped", [](auto& bytes, auto&) { bytes[bytes.size() / 2] ^= 0x20; }},
        {"stored size one short", [](auto&, auto& asset) { --asset.size; }},
        {"stored size one long", [](auto&, auto& asset) { ++asset.size; }},
        {"implausible stored size", [](auto&, auto& asset) { asset.size = std::size_t{1} << 40; }},
        {"wrong digest", [](auto&, auto& asset) { ++asset.digest; }},
        {"stored plain, a byte changed",
         [&](auto& bytes, auto& asset) {
             store_plain(bytes, asset);
             // The length stays right, so only the digest can reveal this change.
             bytes[bytes.size() / 2] ^= 0x20;
         }},
        {"stored plain, last byte missing",
         [&](auto& bytes, auto& asset) {
             store_plain(bytes, asset);
             // Leaves one byte fewer than asset.size states.
             bytes.pop_back();
         }},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        std::vector<std::uint8_t> bytes = good;
        shell::Asset asset = stored;
        damage.apply(bytes, asset);
        // Must follow apply: the view is taken only now because a case may resize or reallocate
        // the vector, which would leave an earlier view stale.
        asset.stored = bytes;
        const shell::AssetTable assets({&asset, 1});
        // Damage has to be an error here, not the empty optional that stands for an unknown path.
        EXPECT_FALSE(assets.lookup("/index.html"));
        EXPECT_FALSE(assets.serve("/index.html"));
        // An unknown path reaches the same damaged entry through the fallback.
        EXPECT_FALSE(assets.serve("/unknown"));
    }
}

// Brotli has no checksum: a flipped bit either breaks the stream, changes the
// decoded bytes (caught by the digest) or, in the window size, changes
// nothing. Whatever it does, the page is served whole and exact or not at all.
TEST(AssetTable, NoSingleFlippedBitServesOtherBytes)
{
    const shell::Asset stored = stored_splash_page();
    const std::string page = splash_page();
    for (std::size_t bit = 0; bit < stored.stored.size() * 8; ++bit) {
        // A fresh copy for each round, so that exactly one bit differs from the good asset.
        std::vector<std::uint8_t> bytes(stored.stored.begin(), stored.stored.end());
        // Bit 13, for example, is in byte 13 / 8 = 1 at position 13 % 8 = 5, giving the mask 0x20.
        bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        shell::Asset asset = stored;
        asset.stored = bytes;
        shell::Result<shell::ServedAsset> served = shell::AssetTable({&asset, 1}).serve("/index.html");
        // A refusal is a correct outcome too, so only successful serves are compared.
        if (served) {
            EXPECT_EQ(served.value().bytes, page) << "bit " << bit;
        }
    }
}

}  // namespace
