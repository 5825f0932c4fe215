// The command layer: the page's named commands (the table in command_layer.cpp), their argument readers and
// the one reply per request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "platform/shell/shell.hpp"

namespace velmora::shell {

using platform::shell::Invoke;
using platform::shell::Json;
using platform::shell::Shell;

// What an operation gives back: the reply value, or an error text.
using CommandResult = tl::expected<Json, std::string>;

// One synchronous command: reads its arguments from the request (stopping at the first that fails, whose
// text is the reply) and runs its operation. Runs on the main thread.
using CommandFn = CommandResult (*)(Shell& app, const Invoke& request);

// One command whose reply comes later, from whichever thread finishes its work (write_ssh_session, once its
// bytes are in the pseudo-terminal; the keychain commands, once their keychain call has ended on the
// keychain thread; connect_profile, once its launch has ended): it takes the request over and answers its
// reply channel itself, exactly once. Runs on the main thread and returns without waiting for that work.
using ReplyingCommandFn = void (*)(Shell& app, Invoke request);

struct CommandEntry {
    std::string_view name;
    CommandFn run = nullptr;
    bool asynchronous = false;  // start_vnc_session: run as a task on the asynchronous runtime
    ReplyingCommandFn run_replying = nullptr;  // set instead of `run` for a command that answers later
};

// The installed dispatcher: true (and exactly one reply, now or from the asynchronous task) for a known
// command; false, touching nothing, for any other name.
bool invoke_handler(Shell& app, Invoke request);

// Sends `result` on `reply` (nothing when the request has no reply channel): a value as the reply, an
// error text as the rejection. Safe on any thread.
void reply_with(const std::shared_ptr<platform::shell::ReplyChannel>& reply, const CommandResult& result);

// The table, in the order of the command list.
const std::vector<CommandEntry>& command_table();

// The value under `key` in the request's argument object; fails with the shell's invalid-argument text for
// a missing key. Readers of further argument types (the profile reader) start from here.
tl::expected<const Json*, std::string> argument_value(const Invoke& request, std::string_view key);

// Argument readers. Each fails with the shell's invalid-argument text, which names the command and the key
// and gives the reason (a missing key, or the reader's message).
tl::expected<std::string, std::string> read_text_arg(const Invoke& request, std::string_view key);
tl::expected<std::uint16_t, std::string> read_u16_arg(const Invoke& request, std::string_view key);
tl::expected<std::vector<std::uint8_t>, std::string> read_bytes_arg(const Invoke& request, std::string_view key);

// The shell's invalid-argument text for `key` of `command` with `reason`.
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
// The reason given when the key is missing.
std::string missing_key_reason(std::string_view command, std::string_view key);
// How a JSON value is named in a reader's message ("integer `-1`", "string \"a\"", "null", ...).
std::string describe_json_value(const Json& value);
// The shell's text for a calling webview that is not a webview window.
std::string not_a_webview_window_text();

// The calling webview as a webview window: fails with the shell's text when the calling page shares its
// window with another page.
tl::expected<std::string, std::string> calling_webview_window(const Invoke& request);

}  // namespace velmora::shell
