// The page as the program carries it: Brotli streams keyed by path, decoded anew on every request,
// with the script-source hashes of the security policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace velmora::shell {

struct EmbeddedAsset {
    std::string_view path;  // begins with "/"; compared byte for byte
    std::span<const unsigned char> brotli;
};

struct InlineScriptHashes {
    std::string_view html_path;
    std::span<const std::string_view> hashes;
};

struct AssetSet {
    // In table order: style sheet, start page, script, then the files the scripts load (a worker's script,
    // its WebAssembly).
    std::span<const EmbeddedAsset> assets;
    // The one hash that applies to every HTML page: the shell's bridge script, which a shell may inline.
    std::string_view global_script_hash;
    std::span<const InlineScriptHashes> inline_script_hashes;
};

// The table compiled into the program (generated from the page build).
const AssetSet& embedded_asset_set();

// Decoded bytes of the asset at exactly `path`; none for a missing path or a stream that does not decode.
std::optional<std::string> asset_get(const AssetSet& set, std::string_view path);
std::vector<std::string> asset_list(const AssetSet& set);
// The global script hash followed by the inline-script hashes listed for `html_path`.
std::vector<std::string> asset_hashes(const AssetSet& set, std::string_view html_path);

// The three operations for the shell; `set` must outlive the provider.
platform::shell::AssetProvider asset_provider(const AssetSet& set);
platform::shell::AssetProvider embedded_asset_provider();

// One complete Brotli stream decoded, or none.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

}  // namespace velmora::shell
