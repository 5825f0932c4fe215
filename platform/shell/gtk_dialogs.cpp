/*
 * Shows folder, yes/no and message dialogs without blocking and reports the outcome through a
 * callback. Each callback is moved into a heap Pending attached to the response handler as its
 * data, with delete_pending as the destroy notify, so it is freed when the handler is
 * disconnected. Each response handler moves the callback out, releases the dialog, which
 * disconnects the handler and frees the Pending, and only then calls it. The callback therefore
 * runs with the dialog already gone. message_type_for maps a kind text to a GTK message type.
 */
#include "platform/shell/gtk_dialogs.hpp"

namespace velmora::platform::shell::gtk {

namespace {

template <typename Fn>
struct Pending {
    Fn done;
};

template <typename Fn>
void delete_pending(gpointer data, GClosure*) {
    delete static_cast<Pending<Fn>*>(data);
}

GtkWidget* message_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                          GtkMessageType type, GtkButtonsType buttons) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, buttons, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
}

}  // namespace

void pick_folder(GtkWindow* parent, const std::string& title,
                 std::function<void(std::optional<std::string>)> done) {
    using Fn = std::function<void(std::optional<std::string>)>;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    // Without a folder of its own the chooser opens on "Recent", where no folder can be chosen.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
    auto on_response = +[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending<Fn>*>(data);
        std::optional<std::string> folder;
        // Only ACCEPT gives a folder; cancelling or closing the chooser, or a null filename, gives
        // an empty optional.
        if (response == GTK_RESPONSE_ACCEPT) {
            gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (name) folder = name;
            g_free(name);
        }
        // Moved out first because the unref just below deletes the Pending that holds it.
        auto finish = std::move(pending->done);
        g_object_unref(dialog);  // drops the handler and its data with it
        finish(std::move(folder));
    };
    // The Pending is deleted by delete_pending<Fn> when the handler is disconnected, not by the
    // handler itself.
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_response), new Pending<Fn>{std::move(done)},
                          delete_pending<Fn>, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void ask_yes_no(GtkWindow* parent, const std::string& title, const std::string& message, GtkMessageType type,
                std::function<void(bool)> done) {
    using Fn = std::function<void(bool)>;
    GtkWidget* dialog = message_dialog(parent, title, message, type, GTK_BUTTONS_YES_NO);
    auto on_response = +[](GtkDialog* widget, gint response, gpointer data) {
        auto finish = std::move(static_cast<Pending<Fn>*>(data)->done);
        gtk_widget_destroy(GTK_WIDGET(widget));
        // Only a Yes answer is true; No or closing the dialog gives false.
        finish(response == GTK_RESPONSE_YES);
    };
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending<Fn>{std::move(done)},
                          delete_pending<Fn>, GConnectFlags(0));
    gtk_widget_show(dialog);
}

void show_message(GtkWindow* parent, const std::string& title, const std::string& message,
                  GtkMessageType type, std::function<void()> done) {
    using Fn = std::function<void()>;
    GtkWidget* dialog = message_dialog(parent, title, message, type, GTK_BUTTONS_OK);
    auto on_response = +[](GtkDialog* widget, gint, gpointer data) {
        auto finish = std::move(static_cast<Pending<Fn>*>(data)->done);
        gtk_widget_destroy(GTK_WIDGET(widget));
        // Called for any response, including closing the dialog.
        finish();
    };
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending<Fn>{std::move(done)},
                          delete_pending<Fn>, GConnectFlags(0));
    gtk_widget_show(dialog);
}

GtkMessageType message_type_for(const std::string& kind, GtkMessageType fallback) {
    // An exact, case-sensitive match: "Warning" or an unknown kind gets the fallback.
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    if (kind == "info") return GTK_MESSAGE_INFO;
    return fallback;
}

}  // namespace velmora::platform::shell::gtk
