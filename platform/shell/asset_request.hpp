// How a shell answers the web view's requests on the app scheme from the embedded assets: the lookup with
// its fallbacks, the content type and the Content-Security-Policy header of HTML responses. Both shells
// (and the headless host's browser mode) serve through this one function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

struct AssetResponse {
    std::string path;  // the asset that answers the request
    std::string body;  // decoded bytes
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML responses only
};

// `path_with_query` is the request's path as the web view sent it ("/", "/?vnc=abc", "/assets/x.js").
// The query is set aside; "/" stands for "/index.html"; a path that names no asset is tried with ".html"
// appended, then with "/index.html" appended, and finally the start page answers. `extra_script_sources`
// are the sources the shell needs for the scripts it injects itself (for example "'nonce-…'"); they join
// the asset set's hashes in the header. Fails only when not even the start page can be decoded.
tl::expected<AssetResponse, std::string> resolve_asset_request(
    const ShellContext& context, std::string_view path_with_query,
    const std::vector<std::string>& extra_script_sources = {});

// The content type of an asset by its extension.
std::string content_type_for(std::string_view path);

// The header value for an HTML page: the configured policy followed by a "script-src" directive that keeps
// "'self'" and adds `hashes` and `extra_script_sources`.
std::string html_security_policy(std::string_view policy, const std::vector<std::string>& hashes,
                                 const std::vector<std::string>& extra_script_sources);

}  // namespace velmora::platform::shell
