// The floor for the start-up benchmark: one plain GTK window with one web view that loads the same embedded
// start page from a custom scheme, with the same page bridge, and reports the page's first command.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "bench/startup_report.hpp"
#include "platform/shell/asset_request.hpp"
#include "shell/embedded_assets.hpp"

namespace velmora::platform::shell::gtk {
// The two scripts are joined with a newline and injected into the top frame at document start (see
// main).
extern const char* const kTransportScript;
extern const char* const kBridgeScript;
}  // namespace velmora::platform::shell::gtk

namespace {

// Global because serve receives no user data. main fills in only assets, before the first load.
velmora::platform::shell::ShellContext page_context;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = uri.substr(std::string("velmora-app://localhost").size());
    auto response = velmora::platform::shell::resolve_asset_request(page_context, path);
    if (!response) {
        // A failed resolution is finished as not-found, carrying the resolver's error text.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, so the response may go out of scope. The stream keeps its own
    // reference, which is why both unrefs here are balanced.
    GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(response->body.size()),
                                     response->content_type.c_str());
    g_object_unref(stream);
}

// Reads the message's "cmd" property as text; a null result becomes an empty command.
// report_first_command ends the process, so no reply is ever sent.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    char* text = jsc_value_to_string(cmd);
    std::string command = text ? text : "";
    g_free(text);
    g_object_unref(cmd);
    velmora::bench::report_first_command(command);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    page_context.assets = velmora::shell::embedded_asset_provider();

    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme is registered on the default context before the view exists, and marked secure
    // and CORS-enabled.
    webkit_web_context_register_uri_scheme(context, "velmora-app", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velmora-app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora-app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = std::string(velmora::platform::shell::gtk::kTransportScript) + "\n" +
                         velmora::platform::shell::gtk::kBridgeScript;
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // The "velmora" signal detail must match the handler name registered on the next line, or
    // messages are not delivered here.
    g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // A fixed 1120×760 size, matching the window the comparison measures.
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "velmora-app://localhost/index.html");
    gtk_main();
    return 1;  // the page never called
}
