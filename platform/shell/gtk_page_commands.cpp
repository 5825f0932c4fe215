#include "platform/shell/gtk_page_commands.hpp"

#include <optional>
#include <string_view>

#include "platform/shell/gtk_dialogs.hpp"
#include "platform/shell/gtk_shell_app.hpp"

namespace velmora::platform::shell::gtk {

namespace {

namespace pc = page_commands;

struct Call {
    GtkShellApp& app;
    PageWindow& caller;
    const std::string& command;
    const Json& args;
    std::shared_ptr<ReplyChannel>& reply;

    std::string bad_argument(std::string_view key, std::string_view reason) const {
        return "invalid argument " + std::string(key) + " of " + command + ": " + std::string(reason);
    }

    std::optional<std::string> text(std::string_view key, bool required = true) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end() || it->is_null()) {
            if (required) reply->reject(bad_argument(key, "missing"));
            return std::nullopt;
        }
        if (!it->is_string()) {
            reply->reject(bad_argument(key, "must be a text"));
            return std::nullopt;
        }
        return it->get<std::string>();
    }

    std::string text_or(std::string_view key, std::string fallback) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
    }

    // A positive size; absent gives `fallback`. False when the call was already rejected.
    bool size(std::string_view key, std::optional<int>& value) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end() || it->is_null()) return true;
        if (!it->is_number() || it->get<double>() < 1 || it->get<double>() > 100000) {
            reply->reject(bad_argument(key, "must be a positive number"));
            return false;
        }
        value = static_cast<int>(it->get<double>());
        return true;
    }

    bool flag_or(std::string_view key, bool fallback) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
    }
};

void event_emit(Call& call) {
    auto event = call.text("event");
    if (!event) return;
    auto payload = call.args.is_object() && call.args.contains("payload") ? call.args.at("payload") : Json();
    call.app.emit_payload_text(*event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    call.reply->resolve(nullptr);
}

void event_listen(Call& call) {
    // The page's bridge keeps the handlers; the shell only needs to know which events to send the page.
    if (auto event = call.text("event")) {
        call.app.events().listen(call.caller.label(), *event);
        call.reply->resolve(nullptr);
    }
}

void event_unlisten(Call& call) {
    if (auto event = call.text("event")) {
        call.app.events().unlisten(call.caller.label(), *event);
        call.reply->resolve(nullptr);
    }
}

void window_list(Call& call) {
    call.reply->resolve(call.app.window_labels());
}

void window_focus(Call& call) {
    auto label = call.text("label");
    if (!label) return;
    auto focused = call.app.focus_window(*label);
    focused ? call.reply->resolve(nullptr) : call.reply->reject(focused.error());
}

void window_close(Call& call) {
    call.reply->resolve(nullptr);
    call.caller.close();
}

void window_minimize(Call& call) {
    call.reply->resolve(nullptr);
    call.caller.iconify();
}

void window_hide(Call& call) {
    call.caller.hide();
    call.reply->resolve(nullptr);
}

void window_show(Call& call) {
    call.caller.show_without_presenting();
    call.reply->resolve(nullptr);
}

void window_set_title(Call& call) {
    auto title = call.text("title");
    if (!title) return;
    call.caller.set_title(*title);
    call.reply->resolve(nullptr);
}

void window_set_size(Call& call) {
    std::optional<int> width, height;
    if (!call.size("width", width) || !call.size("height", height)) return;
    if (!width || !height) {
        call.reply->reject(call.bad_argument(width ? "height" : "width", "missing"));
        return;
    }
    call.caller.set_size(*width, *height);
    call.reply->resolve(nullptr);
}

void webview_create(Call& call) {
    WindowSettings settings;
    auto label = call.text("label");
    if (!label) return;
    settings.label = *label;
    settings.url = call.text_or("url", "index.html");
    settings.title = call.text_or("title", call.app.context().product_name);
    std::optional<int> width, height;
    if (!call.size("width", width) || !call.size("height", height) ||
        !call.size("minWidth", settings.min_width) || !call.size("minHeight", settings.min_height)) {
        return;
    }
    settings.width = width.value_or(settings.width);
    settings.height = height.value_or(settings.height);
    settings.center = call.flag_or("center", false);
    settings.resizable = call.flag_or("resizable", true);
    auto created = call.app.create_window(settings, false);
    created ? call.reply->resolve(nullptr) : call.reply->reject(created.error());
}

void dialog_open(Call& call) {
    if (!call.flag_or("directory", false) || call.flag_or("multiple", false)) {
        call.reply->reject("the shell's picker chooses one folder only");
        return;
    }
    auto title = call.text_or("title", call.app.context().product_name);
    pick_folder(call.caller.window(), title, [reply = call.reply](std::optional<std::string> folder) {
        folder ? reply->resolve(*folder) : reply->resolve(nullptr);
    });
}

// The message, title and dialog type of a question or message; none when the call was rejected.
struct DialogText {
    std::string message;
    std::string title;
    GtkMessageType type;
};

std::optional<DialogText> dialog_text(Call& call, GtkMessageType fallback) {
    auto message = call.text("message");
    if (!message) return std::nullopt;
    return DialogText{*message, call.text_or("title", call.app.context().product_name),
                      message_type_for(call.text_or("kind", ""), fallback)};
}

void dialog_ask(Call& call) {
    if (auto text = dialog_text(call, GTK_MESSAGE_QUESTION)) {
        ask_yes_no(call.caller.window(), text->title, text->message, text->type,
                   [reply = call.reply](bool yes) { reply->resolve(yes); });
    }
}

void dialog_message(Call& call) {
    if (auto text = dialog_text(call, GTK_MESSAGE_INFO)) {
        show_message(call.caller.window(), text->title, text->message, text->type,
                     [reply = call.reply] { reply->resolve(nullptr); });
    }
}

void app_name(Call& call) {
    call.reply->resolve(call.app.context().product_name);
}

void app_version(Call& call) {
    call.reply->resolve(call.app.context().version);
}

struct PageCommand {
    std::string_view name;
    void (*run)(Call&);
    std::string_view plugin;  // the plug-in that offers it, or none for the shell's own
};

constexpr PageCommand kCommands[] = {
    {pc::kEventListen, event_listen, {}},
    {pc::kEventUnlisten, event_unlisten, {}},
    {pc::kEventEmit, event_emit, {}},
    {pc::kWindowList, window_list, {}},
    {pc::kWindowFocus, window_focus, {}},
    {pc::kWindowClose, window_close, {}},
    {pc::kWindowMinimize, window_minimize, {}},
    {pc::kWindowHide, window_hide, {}},
    {pc::kWindowShow, window_show, {}},
    {pc::kWindowSetTitle, window_set_title, {}},
    {pc::kWindowSetSize, window_set_size, {}},
    {pc::kWebviewCreate, webview_create, {}},
    {pc::kDialogOpen, dialog_open, "dialog"},
    {pc::kDialogAsk, dialog_ask, "dialog"},
    {pc::kDialogMessage, dialog_message, "dialog"},
    {pc::kAppName, app_name, {}},
    {pc::kAppVersion, app_version, {}},
};

}  // namespace

void run_page_command(GtkShellApp& app, PageWindow& caller, const std::string& command, const Json& args,
                      std::shared_ptr<ReplyChannel> reply) {
    const PageCommand* found = nullptr;
    for (const auto& entry : kCommands) {
        if (entry.name == command && (entry.plugin.empty() || app.has_plugin(entry.plugin))) found = &entry;
    }
    if (!found) {
        reply->reject(command_not_found_text(command));
        return;
    }
    if (!command_allowed(app.context().capabilities, caller.label(), command)) {
        reply->reject(command_refused_text(command, caller.label()));
        return;
    }
    Call call{app, caller, command, args, reply};
    found->run(call);
}

}  // namespace velmora::platform::shell::gtk
