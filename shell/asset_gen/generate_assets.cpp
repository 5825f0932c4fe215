// Build step: compresses the page build's files with Brotli, computes the script-source hashes of the
// security policy and writes the C++ asset table.
//
//   velmora_asset_gen <page build folder> <bridge script> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

std::optional<std::string> compress(const std::string& data, BrotliEncoderMode mode) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data())) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// The policy's source form of a script's SHA-256: "'sha256-" Base64 "'".
std::string script_hash(const std::string& script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[2 * EVP_MAX_MD_SIZE];
    int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(written)) + "'";
}

// The contents of every script element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    std::size_t pos = 0;
    while ((pos = html.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = html.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string tag = html.substr(pos, tag_end - pos);
        std::size_t close = html.find("</script>", tag_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return scripts;
}

std::string byte_array(const std::string& bytes) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    return out.str();
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

int fail(const std::string& message) {
    std::fprintf(stderr, "velmora_asset_gen: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: velmora_asset_gen <page build folder> <bridge script> <output .cpp>");
    const fs::path dist = argv[1];
    std::string bridge;
    if (!read_file(argv[2], bridge)) return fail(std::string("cannot read ") + argv[2]);

    // One style sheet; scripts and WebAssembly, of which the start page loads one and the scripts the rest.
    std::optional<fs::path> css;
    std::vector<fs::path> scripts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dist / "assets", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (name.rfind("index-", 0) != 0 || (ext != ".css" && ext != ".js" && ext != ".wasm")) {
            return fail("unexpected file assets/" + name);
        }
        if (ext != ".css") {
            scripts.push_back(entry.path());
        } else if (css) {
            return fail("more than one .css file in assets/");
        } else {
            css = entry.path();
        }
    }
    if (ec) return fail("cannot list " + (dist / "assets").string() + ": " + ec.message());
    std::sort(scripts.begin(), scripts.end());
    std::string page_text;
    if (!read_file(dist / "index.html", page_text)) return fail("cannot read index.html");
    auto main_script = std::find_if(scripts.begin(), scripts.end(), [&](const fs::path& path) {
        return path.extension() == ".js" && page_text.find("\"/assets/" + path.filename().string() + "\"") != std::string::npos;
    });
    if (!css || main_script == scripts.end()) return fail("the page build has no style sheet or no script");

    struct Asset {
        std::string path;
        std::string data;
        std::string stored;
    };
    // The table's order: style sheet, start page, script, then what the scripts load.
    std::vector<fs::path> files = {*css, dist / "index.html", *main_script};
    for (const auto& path : scripts) {
        if (path != *main_script) files.push_back(path);
    }
    std::vector<Asset> assets;
    for (const auto& path : files) {
        const bool start_page = assets.size() == 1;
        Asset asset{start_page ? "/index.html" : "/assets/" + path.filename().string(), {}, {}};
        if (start_page) {
            asset.data = std::move(page_text);
        } else if (!read_file(path, asset.data)) {
            return fail("cannot read " + path.string());
        }
        auto stored = compress(asset.data, path.extension() == ".wasm" ? BROTLI_MODE_GENERIC : BROTLI_MODE_TEXT);
        if (!stored) return fail("cannot compress " + path.string());
        asset.stored = std::move(*stored);
        assets.push_back(std::move(asset));
    }
    // A file that no script names would never be asked for: the page build went wrong.
    for (std::size_t i = 3; i < assets.size(); ++i) {
        const std::string name = files[i].filename().string();
        const bool named = std::any_of(assets.begin() + 2, assets.end(), [&](const Asset& other) {
            return &other != &assets[i] && other.path.ends_with(".js") && other.data.find(name) != std::string::npos;
        });
        if (!named) return fail("no script loads assets/" + name);
    }
    const std::string& page = assets[1].data;
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        if (page.find("\"" + assets[i].path + "\"") == std::string::npos) {
            return fail("index.html does not refer to " + assets[i].path);
        }
    }

    std::ostringstream out;
    out << "// Generated by velmora_asset_gen from the page build; do not edit.\n"
        << "#include \"shell/embedded_assets.hpp\"\n\nnamespace velmora::shell {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].path << ": " << assets[i].stored.size() << " bytes stored, "
            << assets[i].data.size() << " decoded\n"
            << "constexpr unsigned char kAsset" << i << "[] = {" << byte_array(assets[i].stored) << "\n};\n\n";
    }
    out << "constexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << quoted(assets[i].path) << ", kAsset" << i << "},\n";
    }
    out << "};\n\n";
    auto inline_hashes = inline_scripts(page);
    out << "constexpr std::string_view kIndexInlineHashes[] = {";
    for (const auto& script : inline_hashes) out << quoted(script_hash(script)) << ", ";
    out << "\"\"};\n"
        << "constexpr InlineScriptHashes kInlineHashes[] = {\n"
        << "    {\"/index.html\", std::span<const std::string_view>(kIndexInlineHashes, "
        << inline_hashes.size() << ")},\n};\n\n"
        << "constexpr AssetSet kSet = {kAssets, " << quoted(script_hash(bridge)) << ", kInlineHashes};\n\n"
        << "}  // namespace\n\nconst AssetSet& embedded_asset_set() { return kSet; }\n\n"
        << "}  // namespace velmora::shell\n";

    const fs::path output = argv[3];
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) return fail("cannot write " + temporary.string());
    }
    fs::rename(temporary, output, ec);
    if (ec) return fail("cannot replace " + output.string() + ": " + ec.message());
    return 0;
}
