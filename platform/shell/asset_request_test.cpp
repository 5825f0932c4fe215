/*
 * Tests resolve_asset_request against an in-memory map of assets. The checks cover the fallback
 * order, query stripping, content types, case-sensitive lookup and the policy header built for
 * HTML answers. fixture_context wraps the map in the get and hashes callbacks the resolver
 * expects. The last test checks that a request fails only when the start page is missing.
 */
#include "platform/shell/asset_request.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora::platform::shell {
namespace {

// A small asset set: the start page, a page of its own under a folder, a style sheet, a script and WebAssembly.
ShellContext fixture_context(std::map<std::string, std::string> files) {
    ShellContext context;
    context.security_policy = "default-src 'self'; object-src 'none'";
    // The map sits behind a shared pointer, so the lambda and every copy of the context read the
    // same map.
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(files));
    context.assets.get = [shared](std::string_view path) -> std::optional<std::string> {
        auto it = shared->find(std::string(path));
        if (it == shared->end()) return std::nullopt;
        return it->second;
    };
    // Every path reports one global hash; only "/help/index.html" adds a second. This shows that
    // hashes are looked up for the page that answered.
    context.assets.hashes = [](std::string_view path) {
        std::vector<std::string> hashes = {"'sha256-global'"};
        if (path == "/help/index.html") hashes.push_back("'sha256-inline'");
        return hashes;
    };
    return context;
}

// Each case lists the request, the asset expected to answer, its body and its content type.
// "/index" resolves through the ".html" fallback. "/assets" has neither "/assets.html" nor
// "/assets/index.html", so it falls through to the start page.
TEST(AssetRequest, ResolvesWithTheFallbacksInOrder) {
    auto context = fixture_context({
        {"/index.html", "start"},
        {"/about.html", "about"},
        {"/help/index.html", "help"},
        {"/assets/index-AAAAAAAA.css", "css"},
        {"/assets/index-BBBBBBBB.js", "js"},
        {"/assets/index-DDDDDDDD.wasm", "wasm"},
        {"/Assets.html", "upper"},
    });
    struct Case {
        const char* request;
        const char* path;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", "/index.html", "start", "text/html"},
        {"", "/index.html", "start", "text/html"},
        {"/?vnc=abc%20def", "/index.html", "start", "text/html"},
        {"/?terminal=x&y=1", "/index.html", "start", "text/html"},
        {"/index.html", "/index.html", "start", "text/html"},
        {"/index", "/index.html", "start", "text/html"},
        {"/about", "/about.html", "about", "text/html"},
        {"/about?x=1", "/about.html", "about", "text/html"},
        {"/help", "/help/index.html", "help", "text/html"},
        {"/assets/index-AAAAAAAA.css", "/assets/index-AAAAAAAA.css", "css", "text/css"},
        {"/assets/index-BBBBBBBB.js?v=2", "/assets/index-BBBBBBBB.js", "js", "text/javascript"},
        {"/assets/index-DDDDDDDD.wasm", "/assets/index-DDDDDDDD.wasm", "wasm", "application/wasm"},
        // Another build tag, another case, a missing file: the start page answers.
        {"/assets/index-CCCCCCCC.js", "/index.html", "start", "text/html"},
        {"/assets/INDEX-BBBBBBBB.js", "/index.html", "start", "text/html"},
        {"/assets", "/index.html", "start", "text/html"},
        {"/Assets", "/Assets.html", "upper", "text/html"},
        {"/nothing/here.png", "/index.html", "start", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto response = resolve_asset_request(context, c.request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->path, c.path);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->content_type, c.type);
        // A policy is present exactly when the answer is HTML, whatever the request asked for.
        EXPECT_EQ(response->content_security_policy.has_value(), std::string(c.type) == "text/html");
    }
}

TEST(AssetRequest, HtmlResponsesCarryThePolicyWithTheScriptSources) {
    auto context = fixture_context({{"/index.html", "start"}, {"/help/index.html", "help"}, {"/a.js", "js"}});
    // The extra source 'nonce-abc' follows the asset hashes, after "script-src 'self'".
    auto start = resolve_asset_request(context, "/", {"'nonce-abc'"});
    ASSERT_TRUE(start);
    EXPECT_EQ(*start->content_security_policy,
              "default-src 'self'; object-src 'none'; script-src 'self' 'sha256-global' 'nonce-abc'");
    // The request "/help" answers from "/help/index.html", so the header carries that page's extra
    // 'sha256-inline' hash.
    auto help = resolve_asset_request(context, "/help");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->path, "/help/index.html");
    EXPECT_EQ(*help->content_security_policy,
              "default-src 'self'; object-src 'none'; script-src 'self' 'sha256-global' 'sha256-inline'");
    auto script = resolve_asset_request(context, "/a.js");
    ASSERT_TRUE(script);
    // A script response carries no policy header at all.
    EXPECT_FALSE(script->content_security_policy);
}

TEST(AssetRequest, FailsOnlyWithoutAStartPage) {
    auto context = fixture_context({{"/a.css", "css"}});
    EXPECT_TRUE(resolve_asset_request(context, "/a.css"));
    // "/" fails because "/index.html" is the only candidate path besides doubled forms like
    // "/index.html.html".
    EXPECT_FALSE(resolve_asset_request(context, "/"));
    // A missing style sheet also fails, because its last fallback is the absent start page.
    EXPECT_FALSE(resolve_asset_request(context, "/b.css"));
}

}  // namespace
}  // namespace velmora::platform::shell
