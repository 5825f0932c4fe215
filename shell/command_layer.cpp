/*
 * Turns page invocations into command calls. invoke_handler finds the command's entry by name in a
 * fixed table and uses one of three modes. A run_replying function takes the request and replies
 * itself. An asynchronous entry is posted to the async runtime. Any other entry runs on the
 * calling thread and its result goes through reply_with. Any exception escaping a command aborts
 * the process with the command's name. The argument readers return either the value or a finished
 * error text built from invalid_argument_text and describe_json_value.
 */
#include "shell/command_layer.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "platform/async/async_runtime.hpp"
#include "platform/shell/json_text.hpp"
#include "shell/profile_commands.hpp"
#include "shell/rdp_commands.hpp"
#include "shell/terminal_commands.hpp"
#include "shell/vnc_commands.hpp"
#include "shell/window_commands.hpp"

namespace velmora::shell {
namespace {

// %.*s with the explicit size is needed because a string_view need not end in a null byte.
[[noreturn]] void fatal(std::string_view command, const char* what) {
    std::fprintf(stderr, "velmora: internal fault in command %.*s: %s\n", static_cast<int>(command.size()),
                 command.data(), what);
    std::fflush(stderr);
    std::abort();
}

// Runs an operation of `entry`. An exception out of it is a broken invariant of the operation.
template <typename Operation>
void guarded(const CommandEntry& entry, Operation operation) {
    try {
        operation();
    } catch (const std::exception& e) {
        fatal(entry.name, e.what());
    } catch (...) {
        fatal(entry.name, "unknown exception");
    }
}

// Runs one command and sends its one reply.
void run_and_reply(const CommandEntry& entry, Shell& app, const Invoke& request) {
    CommandResult result;
    // If the command throws, guarded aborts the process, so a reply is only ever sent with a
    // result the command produced.
    guarded(entry, [&] { result = entry.run(app, request); });
    reply_with(request.reply, result);
}

// Linear search by exact name; an unknown name yields nullptr, and invoke_handler then returns
// false.
const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : command_table()) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// An integer JSON value within the range of T, else the reader's message.
template <typename T>
tl::expected<T, std::string> read_bounded_integer(const Json& value, const char* expected) {
    // The unsigned case comes first because a JSON unsigned number also reports itself as an
    // integer. For std::uint16_t, 70000 fails the range check, -1 fails n >= 0, and 3.0 or true
    // gets "invalid type".
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return tl::unexpected("invalid value: " + describe_json_value(value) + ", expected " + expected);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return tl::unexpected("invalid value: " + describe_json_value(value) + ", expected " + expected);
    }
    return tl::unexpected("invalid type: " + describe_json_value(value) + ", expected " + expected);
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
    // Fields in order: name, run, asynchronous, run_replying. Entries with a null run are served
    // by run_replying, and start_vnc_session is the only entry marked asynchronous. Each name
    // appears once.
    static const std::vector<CommandEntry> table = {
        {"list_profiles", &list_profiles_command},
        {"save_profile", &save_profile_command},
        {"delete_profile", nullptr, false, &delete_profile_command},
        {"save_password", nullptr, false, &save_password_command},
        {"load_password", nullptr, false, &load_password_command},
        {"forget_password", nullptr, false, &forget_password_command},
        {"save_gateway_password", nullptr, false, &save_gateway_password_command},
        {"load_gateway_password", nullptr, false, &load_gateway_password_command},
        {"forget_gateway_password", nullptr, false, &forget_gateway_password_command},
        {"connect_profile", nullptr, false, &connect_profile_command},
        {"start_vnc_session", &start_vnc_session_command, true},
        {"start_ssh_session", &start_ssh_session_command},
        {"write_ssh_session", nullptr, false, &write_ssh_session_command},
        {"resize_ssh_session", &resize_ssh_session_command},
        {"stop_ssh_session", &stop_ssh_session_command},
        {"close_terminal_session", &close_terminal_session_command},
        {"take_pending_link", &take_pending_link_command},
        {"minimize_window", &minimize_window_command},
        {"minimize_terminal_window", &minimize_terminal_window_command},
    };
    return table;
}

void reply_with(const std::shared_ptr<platform::shell::ReplyChannel>& reply, const CommandResult& result) {
    // Without a reply channel the result is dropped. Otherwise a success resolves with the value
    // and a failure rejects with the error text.
    if (!reply) return;
    if (result) {
        reply->resolve(*result);
    } else {
        reply->reject(result.error());
    }
}

// Returns false only for an unknown command; every known one is accepted, even if it later replies
// with an error.
bool invoke_handler(Shell& app, Invoke request) {
    const CommandEntry* entry = find_command(request.command);
    if (!entry) return false;
    if (entry->run_replying) {
        // The request is moved into the function, which is responsible for replying.
        guarded(*entry, [&] { entry->run_replying(app, std::move(request)); });
        return true;
    }
    if (entry->asynchronous) {
        // Nobody waits for the task: it owns the request until it has replied.
        platform::async::runtime().post(
            [entry, &app, request = std::move(request)] { run_and_reply(*entry, app, request); });
        return true;
    }
    // Runs on the calling thread, which waits for the reply to be sent.
    run_and_reply(*entry, app, request);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Texts.

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    // For example: invalid args `port` for command `start_vnc_session`: followed by the reason.
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string not_a_webview_window_text() {
    return "current webview is not a webview window";
}

// Scalars are shown with their JSON text, e.g. 7 gives "integer `7`". Arrays and objects are named
// only, so large arguments never end up in an error message.
std::string describe_json_value(const Json& value) {
    auto dumped = [&] { return platform::shell::json_text(value); };
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + dumped() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + dumped() + "`";
        case Json::value_t::number_float:
            return "floating point `" + dumped() + "`";
        case Json::value_t::string:
            return "string " + dumped();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// ---------------------------------------------------------------------------------------------------------
// Argument readers.

tl::expected<const Json*, std::string> argument_value(const Invoke& request, std::string_view key) {
    // Arguments that are not a JSON object, such as null or an array, are reported as a missing
    // key, just like an absent one.
    if (request.args.is_object()) {
        auto it = request.args.find(key);
        if (it != request.args.end()) return &*it;
    }
    return tl::unexpected(
        invalid_argument_text(request.command, key, missing_key_reason(request.command, key)));
}

tl::expected<std::string, std::string> read_text_arg(const Invoke& request, std::string_view key) {
    auto value = argument_value(request, key);
    if (!value) return tl::unexpected(value.error());
    if (!(*value)->is_string()) {
        return tl::unexpected(invalid_argument_text(
            request.command, key, "invalid type: " + describe_json_value(**value) + ", expected a string"));
    }
    return (*value)->get<std::string>();
}

tl::expected<std::uint16_t, std::string> read_u16_arg(const Invoke& request, std::string_view key) {
    auto value = argument_value(request, key);
    if (!value) return tl::unexpected(value.error());
    auto n = read_bounded_integer<std::uint16_t>(**value, "an integer from 0 to 65535");
    if (!n) return tl::unexpected(invalid_argument_text(request.command, key, n.error()));
    return *n;
}

// An empty array gives an empty vector. The first element that is not in 0..255 rejects the whole
// argument, so [1, 256] fails with "integer `256`".
tl::expected<std::vector<std::uint8_t>, std::string> read_bytes_arg(const Invoke& request,
                                                                     std::string_view key) {
    auto value = argument_value(request, key);
    if (!value) return tl::unexpected(value.error());
    const Json& array = **value;
    if (!array.is_array()) {
        return tl::unexpected(invalid_argument_text(
            request.command, key,
            "invalid type: " + describe_json_value(array) + ", expected a sequence of bytes"));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(array.size());
    for (const auto& element : array) {
        auto byte = read_bounded_integer<std::uint8_t>(element, "an integer from 0 to 255");
        if (!byte) return tl::unexpected(invalid_argument_text(request.command, key, byte.error()));
        bytes.push_back(*byte);
    }
    return bytes;
}

tl::expected<std::string, std::string> calling_webview_window(const Invoke& request) {
    // Fails for an invoking webview that is not a window; otherwise returns the label the request
    // carried.
    if (!request.webview_is_window) return tl::unexpected(not_a_webview_window_text());
    return request.window_label;
}

}  // namespace velmora::shell
