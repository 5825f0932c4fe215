/*
 * Serves the app scheme from the embedded assets and decides which addresses belong to the app
 * origin. register_app_scheme installs serve as the scheme's handler, with the ShellContext as its
 * data, and marks the scheme secure and CORS-enabled. serve checks the address with
 * is_app_address, hands the path and query to resolve_asset_request, and turns the result into a
 * WebKit response or a not-found error. app_address turns a window's relative address into an
 * absolute one on the origin and rejects anything that would leave it.
 */
#include "platform/shell/gtk_app_scheme.hpp"

#include <libsoup/soup.h>

#include "platform/shell/asset_request.hpp"

namespace velmora::platform::shell::gtk {

namespace {

std::string origin_prefix() {
    // The trailing slash makes the prefix test match only addresses whose path starts right after
    // the origin, never a longer host that merely begins with the same text.
    return std::string(kAppOrigin) + "/";
}

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
    // Every failure, whether a foreign address or an unresolved asset, reaches WebKit as a
    // not-found error carrying the message.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    // data is the ShellContext pointer given at registration.
    const auto& context = *static_cast<const ShellContext*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_address(uri)) {
        fail_request(request, "not an address of the app: " + uri);
        return;
    }
    // The path with its query, as the resolution rules take it; a fragment never reaches a scheme handler.
    std::string path_with_query = uri.substr(kAppOrigin.size());
    // For the bare origin the path is empty; for every other app address it starts with '/'.
    // resolve_asset_request turns it into a response or an error text.
    auto response = resolve_asset_request(context, path_with_query);
    if (!response) {
        fail_request(request, response.error());
        return;
    }
    auto body_size = static_cast<gint64>(response->body.size());
    // The memory stream takes its own reference to the GBytes, so this one is dropped at once.
    GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, body_size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, 200, nullptr);
    std::string content_type = response->content_type;
    // A prefix test: "text/html" becomes "text/html; charset=utf-8", while "image/png" stays as it
    // is.
    if (content_type.rfind("text/", 0) == 0) content_type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
    // The header is set only when the resolved response carries a policy.
    if (response->content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers over
    }
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, const ShellContext& context) {
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                           const_cast<ShellContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_app_address(std::string_view address) {
    std::string prefix = origin_prefix();
    // The bare origin matches as it is.
    return address == kAppOrigin || address.substr(0, prefix.size()) == prefix;
}

tl::expected<std::string, std::string> app_address(std::string_view url) {
    if (is_app_address(url)) return std::string(url);
    // Anything with a scheme of its own ("https:", "file:", "javascript:") would leave the app origin.
    auto colon = url.find(':');
    auto first_separator = url.find_first_of("/?#");
    if (colon != std::string_view::npos &&
        (first_separator == std::string_view::npos || colon < first_separator)) {
        return tl::unexpected("the page address " + std::string(url) + " is not on " +
                              std::string(kAppOrigin));
    }
    // A leading "//" names another host under the current scheme, so it is refused too.
    if (url.substr(0, 2) == "//") {
        return tl::unexpected("the page address " + std::string(url) + " is not on " +
                              std::string(kAppOrigin));
    }
    // "/?vnc=abc" becomes the origin followed by "/?vnc=abc". Other relative text, such as
    // "index.html" or the empty string, gets the origin and a slash in front.
    if (!url.empty() && url.front() == '/') return std::string(kAppOrigin) + std::string(url);
    return origin_prefix() + std::string(url);
}

}  // namespace velmora::platform::shell::gtk
