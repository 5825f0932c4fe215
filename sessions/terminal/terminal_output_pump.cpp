/*
 * Turns pseudo-terminal reads into JSON event payloads and runs one session's output loop.
 * SshDataPayload writes its profile-id prefix once and rewrites only the byte list after it on
 * each read. The pump emits one data payload per read, then waits for the program. It acts on the
 * end only if the registry entry still carries its generation.
 */
#include "sessions/terminal/terminal_output_pump.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/shell/json_text.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/xquartz.hpp"

namespace velmora::sessions::terminal {

namespace {

std::string json_string(std::string_view text) {
    return platform::shell::json_text(platform::shell::Json(std::string(text)));
}

}  // namespace

SshDataPayload::SshDataPayload(std::string_view profile_id)
    : text_("{\"profileId\":" + json_string(profile_id) + ",\"data\":[") {
    prefix_size_ = text_.size();
    // The worst case per byte is three digits and a comma, plus the closing "]}", so a full read
    // of kReadSize bytes never grows the string.
    text_.reserve(prefix_size_ + kReadSize * 4 + 2);
}

const std::string& SshDataPayload::write(std::span<const std::uint8_t> bytes) {
    // Each byte as its decimal digits and a comma, looked up rather than formatted: this loop is most of
    // the output path's cost.
    struct Digits {
        char text[4];
        std::uint8_t size;
    };
    static const std::array<Digits, 256> table = [] {
        std::array<Digits, 256> t{};
        for (int b = 0; b < 256; ++b) {
            // Digits then a comma: 27 gives "27," with size 3, and 255 gives "255," with size 4.
            auto end = std::to_chars(t[b].text, t[b].text + 3, b).ptr;
            *end = ',';
            t[b].size = static_cast<std::uint8_t>(end - t[b].text + 1);
        }
        return t;
    }();
    text_.resize(prefix_size_ + bytes.size() * 4 + 2);
    char* out = text_.data() + prefix_size_;
    for (std::uint8_t b : bytes) {
        // Always copies four bytes. The room sized above covers the spare ones, and the next byte
        // or the final resize overwrites them.
        std::memcpy(out, table[b].text, 4);
        out += table[b].size;
    }
    // For {0,27,255} the text ends "0,27,255," before this step and "0,27,255]}" after it. An
    // empty read has no comma to drop and gives "[]}".
    if (!bytes.empty()) --out;  // the last comma
    *out++ = ']';
    *out++ = '}';
    text_.resize(static_cast<std::size_t>(out - text_.data()));
    return text_;
}

std::string ssh_ended_payload(std::string_view profile_id) {
    return "{\"profileId\":" + json_string(profile_id) + "}";
}

tl::expected<void, std::string> emit_payload(platform::shell::Shell& app, const std::string& window,
                                             std::string_view event, const std::string& payload) {
    return app.emit_text_to(window, std::string(event), payload);
}

void terminal_output_pump(PumpStart start) {
    platform::shell::Shell& app = *start.app;
    {
        std::array<std::uint8_t, kReadSize> buffer{};
        SshDataPayload payload(start.profile_id);
        while (true) {
            auto n = start.reader->read(buffer);
            // A failed read and end of file both end the loop. Failed emits are ignored, so
            // reading goes on regardless.
            if (!n || *n == 0) break;
            (void)emit_payload(app, start.window, kSshDataEvent, payload.write(std::span(buffer.data(), *n)));
        }
    }
    (void)start.child->wait();

    bool ended_by_itself = false;
    bool x11_left = false;
    {
        SshSessions& sessions = ssh_sessions(app);
        std::lock_guard lock(sessions.mutex);
        auto it = sessions.by_profile.find(start.profile_id);
        // A different generation means a stop and a restart already replaced this entry. That
        // entry belongs to the newer pump, so it is left alone and no end event is sent.
        if (it != sessions.by_profile.end() && it->second.generation == start.generation) {
            ended_by_itself = true;
            auto own = ssh_sessions_remove(sessions, start.profile_id);
            // Destroying the removed entry under the lock releases its writer, master and kill
            // handle; the program has already been waited for.
            own.reset();
            for (const auto& [id, session] : sessions.by_profile) x11_left = x11_left || session.uses_x11;
        }
    }
    if (ended_by_itself) {
        if (start.close_xquartz && !x11_left) quit_xquartz(start.paths);
        (void)emit_payload(app, start.window, kSshEndedEvent, ssh_ended_payload(start.profile_id));
    }
    start.reader.reset();
    start.child.reset();
}

}  // namespace velmora::sessions::terminal
