/*
 * Runs the shell's page commands from one constant table. run_page_command finds the entry by name
 * and plug-in, checks the calling window's permission, then hands a Call to the entry's function.
 * Each function reads its arguments through Call, which rejects a bad one at once, and answers
 * through the reply either directly or from a later callback of PageEffects. Call holds only
 * references, so callbacks that answer later capture their own copy of the reply pointer.
 */
#include "platform/shell/page_commands.hpp"

#include <algorithm>

#include "platform/shell/json_text.hpp"

namespace velmora::platform::shell {

namespace {

namespace pc = page_commands;

constexpr std::string_view kDialogPlugin = "dialog";

// One call: its arguments, its reply and the readers that reject a bad argument on the spot.
struct Call {
    // These references point at run_page_command's parameters, so a Call must not outlive that
    // call.
    PageEffects& effects;
    const std::string& command;
    const Json& args;
    std::shared_ptr<ReplyChannel>& reply;

    std::string bad_argument(std::string_view key, std::string_view reason) const {
        return "invalid argument " + std::string(key) + " of " + command + ": " + std::string(reason);
    }

    // A key that is absent or holds null counts as missing, and arguments that are not an object
    // have no keys at all.
    const Json* find(std::string_view key) const {
        if (!args.is_object()) return nullptr;
        auto it = args.find(key);
        return it == args.end() || it->is_null() ? nullptr : &*it;
    }

    // A required text; none when the call was rejected.
    std::optional<std::string> text(std::string_view key) const {
        const Json* value = find(key);
        if (!value) {
            reply->reject(bad_argument(key, "missing"));
            return std::nullopt;
        }
        if (!value->is_string()) {
            reply->reject(bad_argument(key, "must be a text"));
            return std::nullopt;
        }
        return value->get<std::string>();
    }

    // Unlike text, a missing or non-text value quietly gives `fallback` and never rejects.
    std::string text_or(std::string_view key, std::string fallback) const {
        const Json* value = find(key);
        return value && value->is_string() ? value->get<std::string>() : fallback;
    }

    // A size within kMinWindowSize...kMaxWindowSize, left as it is when absent. False when the call was
    // rejected.
    bool size(std::string_view key, std::optional<int>& value) const {
        const Json* found = find(key);
        if (!found) return true;
        // The bounds are checked on the double value, which is then cut to int: 640.7 passes and
        // becomes 640, while 0 or 100001 rejects.
        if (!found->is_number() || found->get<double>() < kMinWindowSize ||
            found->get<double>() > kMaxWindowSize) {
            reply->reject(bad_argument(key, "must be a positive number"));
            return false;
        }
        value = static_cast<int>(found->get<double>());
        return true;
    }

    // A value that is not a boolean, such as the number 1, gives `fallback` rather than rejecting.
    bool flag_or(std::string_view key, bool fallback) const {
        const Json* value = find(key);
        return value && value->is_boolean() ? value->get<bool>() : fallback;
    }

    void answer(const tl::expected<void, std::string>& done) const {
        done ? reply->resolve(nullptr) : reply->reject(done.error());
    }
};

void event_listen(Call& call) {
    if (auto event = call.text("event")) {
        call.effects.listen(*event);
        call.reply->resolve(nullptr);
    }
}

void event_unlisten(Call& call) {
    if (auto event = call.text("event")) {
        call.effects.unlisten(*event);
        call.reply->resolve(nullptr);
    }
}

void event_emit(Call& call) {
    auto event = call.text("event");
    if (!event) return;
    // A missing or null payload goes out as the JSON text "null".
    const Json* payload = call.find("payload");
    call.effects.emit(*event, json_text(payload ? *payload : Json()));
    call.reply->resolve(nullptr);
}

void window_list(Call& call) {
    call.reply->resolve(call.effects.window_labels());
}

void window_focus(Call& call) {
    if (auto label = call.text("label")) call.answer(call.effects.focus_window(*label));
}

void window_close(Call& call) {
    // Answered first because closing may take the calling page with it, and the reply would then
    // have nowhere to go.
    call.reply->resolve(nullptr);
    call.effects.close_caller();
}

void window_minimize(Call& call) {
    call.answer(call.effects.minimize_caller());
}

void window_hide(Call& call) {
    call.answer(call.effects.hide_caller());
}

void window_show(Call& call) {
    call.answer(call.effects.show_caller());
}

void window_set_title(Call& call) {
    if (auto title = call.text("title")) call.answer(call.effects.set_caller_title(*title));
}

void window_set_size(Call& call) {
    std::optional<int> width, height;
    if (!call.size("width", width) || !call.size("height", height)) return;
    // Both sizes are required here; when both are missing, width is the one named.
    if (!width || !height) {
        call.reply->reject(call.bad_argument(width ? "height" : "width", "missing"));
        return;
    }
    call.answer(call.effects.set_caller_size(*width, *height));
}

void webview_create(Call& call) {
    auto label = call.text("label");
    if (!label) return;
    WindowSettings settings;
    settings.label = *label;
    // An absent url or title defaults to "index.html" or the product name; absent sizes keep the
    // values WindowSettings starts with.
    settings.url = call.text_or("url", "index.html");
    settings.title = call.text_or("title", call.effects.context().product_name);
    std::optional<int> width, height;
    // Checked in the order width, height, minWidth, minHeight; the first bad one rejects and no
    // window is created.
    if (!call.size("width", width) || !call.size("height", height) ||
        !call.size("minWidth", settings.min_width) || !call.size("minHeight", settings.min_height)) {
        return;
    }
    settings.width = width.value_or(settings.width);
    settings.height = height.value_or(settings.height);
    settings.center = call.flag_or("center", false);
    settings.resizable = call.flag_or("resizable", true);
    call.answer(call.effects.create_window(settings));
}

void dialog_open(Call& call) {
    // Only a single-folder pick is offered: directory must be true and multiple must not be true.
    if (!call.flag_or("directory", false) || call.flag_or("multiple", false)) {
        call.reply->reject("the shell's picker chooses one folder only");
        return;
    }
    call.effects.pick_folder(call.text_or("title", call.effects.context().product_name),
                             [reply = call.reply](std::optional<std::string> folder) {
                                 // No folder, as from a cancelled picker, resolves with null
                                 // rather than rejecting.
                                 folder ? reply->resolve(*folder) : reply->resolve(nullptr);
                             });
}

std::optional<DialogText> dialog_text(Call& call) {
    auto message = call.text("message");
    if (!message) return std::nullopt;
    // An absent kind becomes the empty text.
    return DialogText{*message, call.text_or("title", call.effects.context().product_name),
                      call.text_or("kind", "")};
}

void dialog_ask(Call& call) {
    if (auto text = dialog_text(call)) {
        call.effects.ask(*text, [reply = call.reply](bool yes) { reply->resolve(yes); });
    }
}

void dialog_message(Call& call) {
    if (auto text = dialog_text(call)) {
        call.effects.message(*text, [reply = call.reply] { reply->resolve(nullptr); });
    }
}

void clipboard_read_primary(Call& call) {
    // Three outcomes: the shell's reason rejects, a text resolves with that text, and no text
    // resolves with null.
    call.effects.read_primary([reply = call.reply](PageEffects::PrimaryText text) {
        if (!text) {
            reply->reject(text.error());
        } else if (*text) {
            reply->resolve(**text);
        } else {
            reply->resolve(nullptr);
        }
    });
}

void app_name(Call& call) {
    call.reply->resolve(call.effects.context().product_name);
}

void app_version(Call& call) {
    call.reply->resolve(call.effects.context().version);
}

struct PageCommand {
    std::string_view name;
    void (*run)(Call&);
    std::string_view plugin;  // the plug-in that offers it, or none for the shell's own
};

// The lookup takes the first entry whose name matches and whose plug-in, if any, is registered, so
// the three dialog commands do not exist without the dialog plug-in.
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
    {pc::kDialogOpen, dialog_open, kDialogPlugin},
    {pc::kDialogAsk, dialog_ask, kDialogPlugin},
    {pc::kDialogMessage, dialog_message, kDialogPlugin},
    {pc::kClipboardReadPrimary, clipboard_read_primary, {}},
    {pc::kAppName, app_name, {}},
    {pc::kAppVersion, app_version, {}},
};

}  // namespace

void run_page_command(PageEffects& effects, const std::string& command, const Json& args,
                      std::shared_ptr<ReplyChannel> reply) {
    auto found = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const PageCommand& entry) {
        return entry.name == command && (entry.plugin.empty() || effects.has_plugin(entry.plugin));
    });
    // An unknown command, or one whose plug-in is missing, gets the not-found text before any
    // permission check, so it is never reported as refused.
    if (found == std::end(kCommands)) {
        reply->reject(command_not_found_text(command));
        return;
    }
    // Permission depends only on the context's capabilities, the caller's label and the command
    // name, never on the arguments.
    if (!command_allowed(effects.context().capabilities, effects.caller_label(), command)) {
        reply->reject(command_refused_text(command, effects.caller_label()));
        return;
    }
    // The reply pointer is held by reference in Call, so command functions share this one and copy
    // it only when a callback captures it.
    Call call{effects, command, args, reply};
    found->run(call);
}

}  // namespace velmora::platform::shell
