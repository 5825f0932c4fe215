/* The comparison for the editor's typing bench: the smallest WebKitGTK program a person could write, one
 * window of the main window's size with one web view drawing as the application's do without a GPU
 * (hardware acceleration policy "never", unless WebKit's own variables say otherwise), showing a page of two
 * text fields, a password field and a button.
 *
 *   minimal_page WIDTH HEIGHT
 *
 * Takes one script a line on stdin, runs it in the page as the body of an async function and answers with
 * its result as one JSON line on stdout ({"ok":true,"value":...} or {"ok":false,"error":"..."}). Prints
 * {"ready":true} once the page has loaded.
 */
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *page =
    "<!doctype html><html><head><meta charset='utf-8'><style>"
    "body{margin:0;padding:24px;font:13px sans-serif;background:#1e1e1e;color:#e9edf5}"
    "input{box-sizing:border-box;display:block;width:100%;height:32px;margin:0 0 12px;padding:0 10px}"
    "</style></head><body>"
    "<input id='name' type='text' spellcheck='false' autocomplete='off'>"
    "<input id='host' type='text' spellcheck='false' autocomplete='off'>"
    "<input id='password' type='password' autocomplete='off'>"
    "<button id='save' type='button'>Save</button>"
    "</body></html>";

static WebKitWebView *view;
static GDataInputStream *input;

static void answer(const char *json) {
    fputs(json, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

static void read_next(void);

static void ran(GObject *source, GAsyncResult *result, gpointer data) {
    (void)data;
    GError *error = NULL;
    JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == NULL) {
        GString *text = g_string_new("{\"ok\":false,\"error\":\"");
        for (const char *c = error->message; *c; ++c) {
            if (*c == '"' || *c == '\\') g_string_append_c(text, '\\');
            if ((unsigned char)*c >= 0x20) g_string_append_c(text, *c);
        }
        g_string_append(text, "\"}");
        answer(text->str);
        g_string_free(text, TRUE);
        g_error_free(error);
        return;
    }
    char *json = jsc_value_to_json(value, 0);
    GString *text = g_string_new("{\"ok\":true,\"value\":");
    g_string_append(text, json != NULL ? json : "null");
    g_string_append(text, "}");
    answer(text->str);
    g_string_free(text, TRUE);
    g_free(json);
    g_object_unref(value);
}

static void line_read(GObject *source, GAsyncResult *result, gpointer data) {
    (void)data;
    gsize length = 0;
    char *line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, NULL);
    if (line == NULL) {
        gtk_main_quit();
        return;
    }
    webkit_web_view_call_async_javascript_function(view, line, -1, NULL, NULL, NULL, NULL, ran, NULL);
    g_free(line);
    read_next();
}

static void read_next(void) {
    g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, NULL, line_read, NULL);
}

static void loaded(WebKitWebView *web_view, WebKitLoadEvent event, gpointer data) {
    (void)web_view;
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    answer("{\"ready\":true}");
    read_next();
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc != 3) {
        fprintf(stderr, "usage: minimal_page WIDTH HEIGHT\n");
        return 64;
    }
    WebKitSettings *settings = webkit_settings_new();
    if (getenv("WEBKIT_FORCE_COMPOSITING_MODE") == NULL && getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == NULL)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal page");
    gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(loaded), NULL);
    input = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
