// Drives the headless host from a test: starts it with pipes, writes request lines and reads what it
// writes back, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

using Json = nlohmann::json;

class HeadlessHost {
public:
    struct Options {
        std::vector<std::string> arguments;                       // e.g. {"--launch-url", "velmora://..."}
        std::vector<std::pair<std::string, std::string>> environment;  // set on top of the test's own
    };

    // The host built beside the tests (VELMORA_HEADLESS_PATH).
    explicit HeadlessHost(Options options = {});
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    void send(const Json& line);
    void send_raw(const std::string& line);
    // Ends the host's input.
    void close_input();

    // The next line the host writes, or none when none comes within `timeout` or the output has ended.
    std::optional<Json> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends a request with a fresh id and returns its reply line; every line before it is appended to
    // `seen()`. Fails the test (and returns null) when no reply comes within 10 s.
    Json request(const std::string& command, const Json& args = Json::object(), const std::string& window = "main",
                 bool shared_webview = false);
    Json shell_request(const std::string& command, const Json& args = Json::object(),
                       const std::string& window = "main");

    // Closes the input and collects every remaining line until the host exits; returns its exit status
    // (-1 when it did not end within `timeout`).
    int finish(std::vector<Json>& lines, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // True once the host's output has ended (it has exited or closed its standard output).
    bool output_ended() const { return eof_; }

    // Lines read while waiting for a reply.
    std::vector<Json>& seen() { return seen_; }

private:
    Json await_reply(long long id);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
    long long next_id_ = 1;
    std::vector<Json> seen_;
};

}  // namespace velmora::testing
