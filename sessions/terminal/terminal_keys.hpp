// The error keys of terminal sessions.
#pragma once

#include <string_view>

namespace velmora::sessions::terminal::keys {
// Returned by terminal_command for a protocol other than ssh, sftp or mosh.
inline constexpr std::string_view kTerminalProfileRequired = "err.terminalProfileRequired";
inline constexpr std::string_view kSshAlreadyRunning = "err.sshAlreadyRunning";
inline constexpr std::string_view kSshStart = "err.sshStart";
// Returned by terminal_command when find_mosh finds no folder holding both mosh files.
inline constexpr std::string_view kMoshNotInstalled = "err.moshNotInstalled";
// TerminalInput's answer for a write handed over after stopping, cancelled by the stop, or left
// queued when it stopped.
inline constexpr std::string_view kSshNotRunning = "err.sshNotRunning";
// TerminalInput joins the I/O error's text onto this key.
inline constexpr std::string_view kSshWrite = "err.sshWrite";
inline constexpr std::string_view kSshResize = "err.sshResize";
inline constexpr std::string_view kSshStop = "err.sshStop";
inline constexpr std::string_view kTerminalClose = "err.terminalClose";
inline constexpr std::string_view kXquartzNotInstalled = "err.xquartzNotInstalled";
inline constexpr std::string_view kXquartzStart = "err.xquartzStart";
inline constexpr std::string_view kXquartzNotReady = "err.xquartzNotReady";
}  // namespace velmora::sessions::terminal::keys
