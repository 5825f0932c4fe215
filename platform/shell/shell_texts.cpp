// The shell's own texts and its permission check, shared by the GTK and the headless shell.
#include <string>

#include "platform/shell/shell.hpp"

namespace velmora::platform::shell {

// Case-sensitive match in which '*' stands for any run of characters, the empty one included. Only
// the last star seen is remembered. On a mismatch after it, the star takes one more label
// character and matching resumes. For "a*b*c" against "a-b-b-c", the second star first takes ""
// and fails at "-b-c", then takes "-", "-b" and "-b-" until "c" meets "c".
bool label_matches(std::string_view pattern, std::string_view label) {
    // Greedy glob with one backtracking point: enough for "*" as the only wildcard.
    std::size_t p = 0, l = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Back up to just after the star, and start one label character later than the
            // previous try.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Returns true at the first capability that has both a pattern matching the window label and the
// exact command. An empty capability list, or no such capability, refuses.
bool command_allowed(const std::vector<Capability>& capabilities, std::string_view label,
                     std::string_view command) {
    for (const auto& capability : capabilities) {
        bool window_matches = false;
        for (const auto& pattern : capability.window_patterns) {
            if (label_matches(pattern, label)) {
                window_matches = true;
                break;
            }
        }
        // Skipping the whole capability keeps commands granted to other windows from leaking to
        // this one.
        if (!window_matches) continue;
        for (const auto& allowed : capability.allowed_commands) {
            if (allowed == command) return true;
        }
    }
    return false;
}

std::string command_not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string command_refused_text(std::string_view command, std::string_view window_label) {
    return "shell command " + std::string(command) + " not allowed in window " + std::string(window_label);
}

}  // namespace velmora::platform::shell
