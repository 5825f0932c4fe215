/*
 * Answers a web view request from the shell's asset set. The query is dropped, then the path is
 * tried with its fallbacks in a fixed order until context.assets.get returns a body. The asset
 * that answered, not the requested path, decides the content type and whether a
 * Content-Security-Policy is attached. The header is assembled from the configured policy, the
 * hashes the asset set reports for that page and the caller's extra script sources.
 */
#include "platform/shell/asset_request.hpp"

namespace velmora::platform::shell {
namespace {

// The size check comes first, so substr never starts before the beginning of the text.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    // Matching is by suffix, case-sensitive, first entry wins. "x.mjs" already matches ".js", with
    // the same type; "X.PNG" falls through to octet-stream.
    static constexpr Type kTypes[] = {
        {".html", "text/html"},   {".css", "text/css"},          {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},    {".woff2", "font/woff2"},
        // WebAssembly compiles while it streams in only when it comes with its own type.
        {".wasm", "application/wasm"},
    };
    for (const auto& type : kTypes) {
        if (ends_with(path, type.extension)) return std::string(type.content_type);
    }
    return "application/octet-stream";
}

std::string html_security_policy(std::string_view policy, const std::vector<std::string>& hashes,
                                 const std::vector<std::string>& extra_script_sources) {
    std::string header(policy);
    // An empty policy yields only the script-src directive, with no leading "; ".
    if (!header.empty()) header += "; ";
    header += "script-src 'self'";
    for (const auto& source : hashes) header += " " + source;
    for (const auto& source : extra_script_sources) header += " " + source;
    return header;
}

tl::expected<AssetResponse, std::string> resolve_asset_request(
    const ShellContext& context, std::string_view path_with_query,
    const std::vector<std::string>& extra_script_sources) {
    // With no '?', find returns npos and substr keeps the whole path.
    std::string_view path = path_with_query.substr(0, path_with_query.find('?'));
    std::string key = path.empty() || path == "/" ? std::string("/index.html") : std::string(path);

    const auto& assets = context.assets;
    std::optional<std::string> body;
    // For "/help" the order is "/help", "/help.html", "/help/index.html", then "/index.html". So
    // any unknown path ends at the start page.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        // Without a get function nothing can answer, so body stays empty and the request fails.
        if (!assets.get) break;
        body = assets.get(candidate);
        if (body) {
            key = candidate;
            break;
        }
    }
    if (!body) return tl::unexpected(std::string("no asset answers ") + std::string(path));

    AssetResponse response;
    response.path = key;
    response.body = std::move(*body);
    response.content_type = content_type_for(key);
    // A request for a missing ".png" answered by the start page still gets the HTML policy.
    if (ends_with(key, ".html")) {
        std::vector<std::string> hashes = assets.hashes ? assets.hashes(key) : std::vector<std::string>{};
        response.content_security_policy =
            html_security_policy(context.security_policy, hashes, extra_script_sources);
    }
    return response;
}

}  // namespace velmora::platform::shell
