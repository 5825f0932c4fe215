/*
 * Checks the compiled-in asset table against the files in the page build folder. It checks the
 * five paths and their hashed names, and that each one decodes to exactly the built bytes. It
 * checks that lookups match paths byte for byte, and that the start page's hash list holds the
 * global hash alone. Streams compressed here with the Brotli encoder, then cut, extended, replaced
 * or left empty, show that only a whole stream decodes. The last test serves requests through the
 * shell's resolution using the embedded provider, and compares body, content type and security
 * policy for each.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/shell/asset_request.hpp"
#include "shell/configuration.hpp"

namespace velmora::shell {
namespace {

// Reads a built file whole, as bytes. The path must begin with "/" because it is appended straight
// to the build folder. A missing file records a failure and yields an empty string instead of
// stopping the test.
std::string read_built(const std::string& path) {
    std::ifstream in(std::string(VELMORA_UI_DIST) + path, std::ios::binary);
    EXPECT_TRUE(in) << "no built file " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> compress(const std::string& text) {
    // The buffer is the encoder's worst case plus slack. `size` goes in as the capacity and comes
    // back as the written length, which the resize then keeps.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // Quality 5, a 22-bit window, text mode. Any valid stream serves here, since asset_get only
    // has to invert it.
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(EmbeddedAssets, DecodedBytesEqualTheBuiltFilesInTableOrder) {
    const auto paths = asset_list(embedded_asset_set());
    // The start page, its style sheet and script, then the VNC view's JPEG worker and its WebAssembly.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[1], "/index.html");
    const std::string page = read_built("/index.html");
    const std::string main_script = read_built(paths[2]);
    const std::string worker = read_built(paths[3]);
    // Index 1 is the start page, already checked by its exact name. The other four have hashed
    // names, checked by prefix, length and extension.
    for (std::size_t i : {0u, 2u, 3u, 4u}) {
        const std::string ext = i == 0 ? ".css" : i == 4 ? ".wasm" : ".js";
        EXPECT_EQ(paths[i].rfind("/assets/index-", 0), 0u) << paths[i];
        // Eight characters sit between "/assets/index-" (14 bytes) and the extension, so the style
        // sheet's path is 14 + 8 + 4 = 26 bytes long.
        EXPECT_EQ(paths[i].size(), std::string("/assets/index-").size() + 8 + ext.size()) << paths[i];
        EXPECT_EQ(paths[i].substr(paths[i].size() - ext.size()), ext);
    }
    // Each is named by the paths the table keys them under: the start page names its two, the script its
    // worker, the worker its WebAssembly.
    EXPECT_NE(page.find("\"" + paths[0] + "\""), std::string::npos) << paths[0];
    EXPECT_NE(page.find("\"" + paths[2] + "\""), std::string::npos) << paths[2];
    EXPECT_NE(main_script.find("\"" + paths[3] + "\""), std::string::npos) << paths[3];
    EXPECT_NE(worker.find("\"" + paths[4] + "\""), std::string::npos) << paths[4];
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto decoded = asset_get(embedded_asset_set(), path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, read_built(path));
        // Every call decodes anew and gives the same bytes.
        EXPECT_EQ(asset_get(embedded_asset_set(), path), decoded);
    }
    // Lookup is exact: a different letter case, or a missing leading slash, finds nothing.
    EXPECT_FALSE(asset_get(embedded_asset_set(), "/INDEX.html"));
    EXPECT_FALSE(asset_get(embedded_asset_set(), "index.html"));
}

TEST(EmbeddedAssets, GlobalScriptHashInThePolicyForm) {
    auto hashes = asset_hashes(embedded_asset_set(), "/index.html");
    // The start page has no inline script: its list is the global hash alone.
    ASSERT_EQ(hashes.size(), 1u);
    // 53 = 8 for "'sha256-" + 44 for the base64 of a 32-byte SHA-256 digest + 1 for the closing
    // quote.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_EQ(hashes[0].rfind("'sha256-", 0), 0u);
    EXPECT_EQ(hashes[0].back(), '\'');
}

TEST(EmbeddedAssets, UndecodableStreamsCountAsNone) {
    const auto good = compress("body { color: red }");
    auto truncated = good;
    // Half a stream lacks its final block, so the decoder cannot finish.
    truncated.resize(truncated.size() / 2);
    auto trailing = good;
    // One byte after a complete stream must also fail: the whole input has to be consumed, not
    // just a valid prefix.
    trailing.push_back(0x00);
    const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
    const EmbeddedAsset table[] = {
        {"/good.css", good},
        {"/truncated.css", truncated},
        {"/trailing.css", trailing},
        {"/garbage.css", garbage},
        {"/empty.css", {}},
    };
    // No inline-hash entries are needed, since only asset_get is exercised.
    AssetSet set{table, "'sha256-x'", {}};
    EXPECT_EQ(asset_get(set, "/good.css"), "body { color: red }");
    // The empty span is covered too: no stream at all counts as none, not as an empty file.
    for (const char* path : {"/truncated.css", "/trailing.css", "/garbage.css", "/empty.css"}) {
        EXPECT_FALSE(asset_get(set, path)) << path;
    }
}

TEST(EmbeddedAssets, ServedThroughTheShellsResolution) {
    auto context = generate_context(embedded_asset_provider());
    const std::string page = read_built("/index.html");
    const auto css = asset_list(embedded_asset_set())[0];
    const auto wasm = asset_list(embedded_asset_set())[4];
    // The expected bodies show the fallback: the root, query strings, "/index" and a hashed name
    // absent from the table all give the start page. Only real asset paths give their own bytes
    // and type.
    struct Case {
        const char* request;
        std::string body;
        const char* type;
    } cases[] = {
        {"/", page, "text/html"},
        {"/?vnc=6f1c%2Dx", page, "text/html"},
        {"/?terminal=abc", page, "text/html"},
        {"/index", page, "text/html"},
        {"/index.html", page, "text/html"},
        {"/assets/index-XXXXXXXX.js", page, "text/html"},
        {css.c_str(), read_built(css), "text/css"},
        {wasm.c_str(), read_built(wasm), "application/wasm"},
    };
    // HTML responses carry the shell's base policy extended by a script-src of 'self' and the
    // global hash. Every other type carries no policy at all.
    const std::string policy = security_policy() + "; script-src 'self' " +
                               std::string(embedded_asset_set().global_script_hash);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto response = platform::shell::resolve_asset_request(context, c.request);
        // A failed resolution prints its error text before the case stops.
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->content_type, c.type);
        if (std::string(c.type) == "text/html") {
            EXPECT_EQ(response->content_security_policy, policy);
        } else {
            EXPECT_FALSE(response->content_security_policy);
        }
    }
}

}  // namespace
}  // namespace velmora::shell
