/*
 * Serves an embedded asset set to the shell. Paths and script hashes are read straight from the
 * set, while each asset's content is stored Brotli-compressed and decompressed on every request.
 * asset_provider binds the three lookups by reference, so the set must outlive the provider it
 * returns.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace velmora::shell {

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    // If the decoder cannot be created, the asset reads as absent.
    if (!decoder) return std::nullopt;
    std::string out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    unsigned char chunk[16384];
    for (;;) {
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        // Appends whatever this round produced, even on error; on a failing result the caller gets
        // nullopt and never sees this partial text.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean it was not one complete stream.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        // The chunk filled up: call again to drain more output from the same input position.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All input was given at once, so a request for more input means the stream is truncated.
        return std::nullopt;  // an error, or input that ends inside the stream
    }
}

std::optional<std::string> asset_get(const AssetSet& set, std::string_view path) {
    for (const auto& asset : set.assets) {
        // The first asset with exactly this path wins. A missing path and an undecodable asset
        // both give nullopt.
        if (asset.path == path) return brotli_decode(asset.brotli);
    }
    return std::nullopt;
}

std::vector<std::string> asset_list(const AssetSet& set) {
    std::vector<std::string> paths;
    for (const auto& asset : set.assets) paths.emplace_back(asset.path);
    return paths;
}

std::vector<std::string> asset_hashes(const AssetSet& set, std::string_view html_path) {
    std::vector<std::string> hashes;
    // The global script hash comes first, then the page's inline hashes in stored order; an empty
    // global hash is skipped.
    if (!set.global_script_hash.empty()) hashes.emplace_back(set.global_script_hash);
    for (const auto& page : set.inline_script_hashes) {
        if (page.html_path != html_path) continue;
        for (auto hash : page.hashes) hashes.emplace_back(hash);
    }
    return hashes;
}

platform::shell::AssetProvider asset_provider(const AssetSet& set) {
    platform::shell::AssetProvider provider;
    provider.get = [&set](std::string_view path) { return asset_get(set, path); };
    provider.list = [&set] { return asset_list(set); };
    provider.hashes = [&set](std::string_view html_path) { return asset_hashes(set, html_path); };
    return provider;
}

platform::shell::AssetProvider embedded_asset_provider() { return asset_provider(embedded_asset_set()); }

}  // namespace velmora::shell
