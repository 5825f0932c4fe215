#include "shell/terminal_commands.hpp"

#include "sessions/terminal/terminal_sessions.hpp"
#include "shell/profile_arg.hpp"

namespace velmora::shell {

namespace terminal = sessions::terminal;

namespace {

CommandResult reply(const terminal::Outcome& outcome) {
    if (!outcome) return tl::unexpected(outcome.error());
    return Json(nullptr);
}

// The bytes of `data`: a text's UTF-8, taken out of the request rather than copied (typed and pasted text
// comes this way), or an array of byte values (the terminal's binary input).
tl::expected<terminal::InputBytes, std::string> take_input_bytes(Invoke& request) {
    if (request.args.is_object()) {
        if (auto data = request.args.find("data"); data != request.args.end() && data->is_string())
            return terminal::InputBytes(std::move(data->get_ref<std::string&>()));
    }
    return read_bytes_arg(request, "data").map([](std::vector<std::uint8_t> bytes) {
        return terminal::InputBytes(std::move(bytes));
    });
}

}  // namespace

CommandResult start_ssh_session_command(Shell& app, const Invoke& request) {
    auto profile = read_profile_command_arg(request, "profile");
    if (!profile) return tl::unexpected(profile.error());
    auto columns = read_u16_arg(request, "columns");
    if (!columns) return tl::unexpected(columns.error());
    auto rows = read_u16_arg(request, "rows");
    if (!rows) return tl::unexpected(rows.error());
    return reply(terminal::start_ssh_session(app, *profile, *columns, *rows, request.window_label));
}

void write_ssh_session_command(Shell& app, Invoke request) {
    auto id = read_text_arg(request, "profileId");
    auto data = id ? take_input_bytes(request) : tl::unexpected(id.error());
    auto reply = request.reply;
    // The request goes with the answer, so that its arguments (a paste's array of millions of values) are
    // let go where the write ends, on the session's input thread, not here.
    auto answer = [reply,
                   request = std::make_shared<Invoke>(std::move(request))](const terminal::Outcome& outcome) {
        if (!reply) return;
        if (outcome) {
            reply->resolve(Json(nullptr));
        } else {
            reply->reject(outcome.error());
        }
    };
    if (!data) return answer(tl::unexpected(data.error()));
    terminal::write_ssh_session(app, *id, std::move(*data), std::move(answer));
}

CommandResult resize_ssh_session_command(Shell& app, const Invoke& request) {
    auto id = read_text_arg(request, "profileId");
    if (!id) return tl::unexpected(id.error());
    auto columns = read_u16_arg(request, "columns");
    if (!columns) return tl::unexpected(columns.error());
    auto rows = read_u16_arg(request, "rows");
    if (!rows) return tl::unexpected(rows.error());
    return reply(terminal::resize_ssh_session(app, *id, *columns, *rows));
}

CommandResult stop_ssh_session_command(Shell& app, const Invoke& request) {
    auto id = read_text_arg(request, "profileId");
    if (!id) return tl::unexpected(id.error());
    return reply(terminal::stop_ssh_session(app, *id));
}

CommandResult close_terminal_session_command(Shell& app, const Invoke& request) {
    auto window = calling_webview_window(request);
    if (!window) return tl::unexpected(window.error());
    auto id = read_text_arg(request, "profileId");
    if (!id) return tl::unexpected(id.error());
    return reply(terminal::close_terminal_session(app, *window, *id));
}

}  // namespace velmora::shell
