/*
 * Connects to a listening test over the Unix socket named by VELMORA_TEST_DRIVER and runs each
 * script the test sends in one of the app's pages, answering with the result.
 * start_test_driver_if_asked opens the connection and builds a heap Driver that holds the app and
 * both streams. read_next queues an asynchronous line read, and its callback on_line answers a bad
 * request at once or starts the script and then queues the next read. Several scripts can
 * therefore be running at a time. Each script carries its request id in an Evaluation, which
 * on_evaluated frees after writing the reply line.
 */
#include "platform/shell/gtk_test_driver.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <cstdlib>

#include "platform/shell/gtk_shell_app.hpp"
#include "platform/shell/json_text.hpp"

namespace velmora::platform::shell::gtk {

namespace {

// State shared by every read and every evaluation; it outlives them all because it is never freed.
struct Driver {
    GtkShellApp& app;
    GSocketConnection* connection = nullptr;
    GDataInputStream* input = nullptr;
    GOutputStream* output = nullptr;
};

// Serialises the reply and writes it as one blocking write, with no cancellable and no error
// out-parameter.
void send_line(Driver& driver, const Json& line) {
    std::string text = json_text(line) + "\n";
    g_output_stream_write_all(driver.output, text.data(), text.size(), nullptr, nullptr, nullptr);
}

// Declared ahead because on_line and read_next name each other.
void read_next(Driver* driver);

// One per script call, allocated in on_line and owned by the pending call until on_evaluated
// deletes it.
struct Evaluation {
    Driver* driver;
    Json id;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
        send_line(*evaluation->driver, {{"id", evaluation->id}, {"ok", false}, {"error", error->message}});
        g_error_free(error);
    } else {
        // An undefined result has no JSON form and is sent as null, as is any value
        // jsc_value_to_json returns no text for.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        Json parsed = Json::parse(json ? json : "null", nullptr, false);
        g_free(json);
        send_line(*evaluation->driver, {{"id", evaluation->id}, {"ok", true}, {"value", parsed}});
    }
    if (value) g_object_unref(value);
    delete evaluation;
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* driver = static_cast<Driver*>(data);
    gsize length = 0;
    char* line =
        g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (!line) return;  // the test hung up
    Json request = Json::parse(line, nullptr, false);
    g_free(line);
    // The id is echoed back as given, or null when the line is not an object or has none, so even
    // a malformed line gets a reply.
    Json id = request.is_object() ? request.value("id", Json()) : Json();
    // A request without "window" addresses the window labelled "main".
    auto window = request.is_object() ? driver->app.find_window(request.value("window", "main")) : nullptr;
    if (!window || !request.contains("script") || !request["script"].is_string()) {
        send_line(*driver, {{"id", id}, {"ok", false}, {"error", "no such window or no script"}});
    } else {
        std::string script = request["script"].get<std::string>();
        // The script is run as the body of an async function with no arguments; its settled value
        // reaches on_evaluated.
        webkit_web_view_call_async_javascript_function(
            window->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            nullptr, on_evaluated, new Evaluation{driver, id});
    }
    // The next read is queued without waiting for the script, so replies can come back in any
    // order and the test matches them by id.
    read_next(driver);
}

void read_next(Driver* driver) {
    g_data_input_stream_read_line_async(driver->input, G_PRIORITY_DEFAULT, nullptr, on_line, driver);
}

}  // namespace

// An unset or empty variable leaves the driver off; otherwise the connect blocks until the test
// accepts or the attempt fails.
void start_test_driver_if_asked(GtkShellApp& app) {
    const char* path = std::getenv("VELMORA_TEST_DRIVER");
    if (!path || !*path) return;
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* error = nullptr;
    GSocketConnection* connection =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
    g_object_unref(address);
    g_object_unref(client);
    if (!connection) {
        std::fprintf(stderr, "velmora: test driver %s: %s\n", path, error->message);
        g_error_free(error);
        return;
    }
    // Lives as long as the process: the driver is for tests, which end the process when done.
    auto* driver = new Driver{app};
    driver->connection = connection;
    // Only the input side is wrapped, to read whole lines; replies go straight to the raw output
    // stream.
    driver->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    driver->output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    read_next(driver);
}

}  // namespace velmora::platform::shell::gtk
