// The headless host: the real start-up and command layer on the headless shell, driven by JSON lines.
//
// Input (stdin), one JSON object per line:
//   {"id":N,"cmd":"name","args":{...},"window":"label","sharedWebview":true}   an application command
//       ("window" defaults to "main", "args" to {}, "sharedWebview" to false)
//   {"id":N,"shellCmd":"window.list","args":{...},"window":"label"}   one of the shell's own page commands,
//       checked against the window's permissions ("webview.create" opens a session window)
//   {"openUrls":["velmora://..."]}   one open-URL event with that array as its payload text (a JSON string
//       instead of the array is handed over as the payload text itself)
//   {"reopen":true}                  the re-open event
//   {"closeWindow":"label"}          closes a window as its own control would
//   {"setMiniaturisable":false,"window":"label"}   miniaturising that window will have no effect
//   {"dialogAnswers":{"folder":"/path"|null,"question":true|false}}   how the folder picker and the yes/no
//       question answer from now on (a key left out keeps its answer; at first: cancelled and no)
//   {"listCommands":true}            the names of the command layer's table
// Output (stdout), one JSON object per line:
//   {"id":N,"ok":true,"value":V} | {"id":N,"ok":false,"error":"text"}     the one reply of a request
//   {"event":"name","payload":P}       every event the application emits, whether or not a page listens
//   {"shell":"minimize"|"hide"|"unhide"|"show"|"focus"|"close"|"unminimize","window":"label"}
//       what the shell did to a window (hiding the application reports every window)
//   {"dialog":"dialog.open"|"dialog.ask","window":"label","args":{...}}   a dialog the page opened
//   {"commands":["list_profiles",...]}                                    the answer to listCommands
// Options: --launch-url URL (repeatable): the URLs the application was started with.
//          --browser: also serve the page and its bridge to a browser (tests/tools/web_bridge.hpp); the
//          bridge reports itself with a {"browser":{...}} line.
//          --no-event-lines: no {"event":...} lines (a flood of terminal output goes to the browser only).
// Events reach a window's page only when it listens (event.listen) and only through the browser mode, whose
// pages say when they have taken an event in; a window that listens through this input alone is a page
// that never reads: its events stay on their way and hold up their emitter once its bound is reached.
// End of input ends the host once every pending reply is out, waiting at most 5 seconds; closing the last
// window ends it as well. A test tool: never installed, never started by the application.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/headless_shell.hpp"
#include "platform/shell/json_text.hpp"
#include "shell/app_run.hpp"
#include "shell/command_layer.hpp"
#include "tests/tools/web_bridge.hpp"

namespace {

using velmora::platform::shell::HeadlessObserver;
using velmora::platform::shell::HeadlessShell;
using velmora::platform::shell::Json;

std::string dump(const Json& value) {
    return velmora::platform::shell::json_text(value);
}

class Output {
  public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class Pending {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        cv_.notify_all();
    }
    void wait_all(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

class LineObserver final : public HeadlessObserver {
public:
    LineObserver(Output& out, bool event_lines) : out_(out), event_lines_(event_lines) {}
    void on_event_text(const std::string& event, const std::string& payload_json) override {
        if (event_lines_) out_.line("{\"event\":" + dump(Json(event)) + ",\"payload\":" + payload_json + "}");
    }
    void on_shell_action(std::string_view action, std::string_view label) override {
        out_.line("{\"shell\":" + dump(Json(std::string(action))) + ",\"window\":" +
                  dump(Json(std::string(label))) + "}");
    }

private:
    Output& out_;
    bool event_lines_;
};

// Written by the reader thread, read on the main thread when a page opens a dialog.
class DialogAnswers {
public:
    void update(const Json& answers) {
        std::lock_guard lock(mutex_);
        if (answers.contains("folder")) folder_ = answers["folder"];
        if (answers.contains("question")) question_ = answers["question"];
    }
    void install(HeadlessShell& shell, Output& out) {
        auto report = [&out](const char* command, const std::string& label, const Json& args) {
            out.line(dump(Json{{"dialog", command}, {"window", label}, {"args", args}}));
        };
        shell.answer_folder_picker = [this, report](const std::string& label, const Json& args) {
            report("dialog.open", label, args);
            std::lock_guard lock(mutex_);
            return folder_;
        };
        shell.answer_question = [this, report](const std::string& label, const Json& args) {
            report("dialog.ask", label, args);
            std::lock_guard lock(mutex_);
            return question_;
        };
    }

private:
    std::mutex mutex_;
    Json folder_ = nullptr;
    Json question_ = false;
};

void read_input(HeadlessShell& shell, Output& out, Pending& pending, DialogAnswers& dialogs) {
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json line = Json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            std::fprintf(stderr, "velmora-headless: ignoring a line that is not a JSON object: %s\n", text.c_str());
            continue;
        }
        std::string window = line.value("window", std::string("main"));
        if (line.contains("cmd") || line.contains("shellCmd")) {
            Json id = line.value("id", Json(nullptr));
            Json args = line.value("args", Json::object());
            pending.add();
            auto reply = [&out, &pending, id](bool ok, const Json& value) {
                out.line("{\"id\":" + dump(id) + (ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":") +
                         dump(value) + "}");
                pending.done();
            };
            if (line.contains("cmd")) {
                shell.deliver_invoke(window, line.value("sharedWebview", false), line.value("cmd", std::string()),
                                     std::move(args), reply);
            } else {
                shell.deliver_page_command(window, line.value("shellCmd", std::string()), std::move(args), reply);
            }
        } else if (line.contains("openUrls")) {
            const Json& urls = line["openUrls"];
            shell.deliver_open_urls(urls.is_string() ? urls.get<std::string>() : dump(urls));
        } else if (line.value("reopen", false)) {
            shell.deliver_reopen();
        } else if (line.contains("closeWindow") && line["closeWindow"].is_string()) {
            shell.deliver_close_window(line["closeWindow"].get<std::string>());
        } else if (line.contains("setMiniaturisable")) {
            shell.deliver_set_miniaturisable(window, line.value("setMiniaturisable", true));
        } else if (line.contains("dialogAnswers") && line["dialogAnswers"].is_object()) {
            dialogs.update(line["dialogAnswers"]);
        } else if (line.value("listCommands", false)) {
            Json names = Json::array();
            for (const auto& entry : velmora::shell::command_table())
                names.push_back(std::string(entry.name));
            out.line(dump(Json{{"commands", names}}));
        } else {
            std::fprintf(stderr, "velmora-headless: ignoring an unknown line: %s\n", text.c_str());
        }
    }
    pending.wait_all(std::chrono::seconds(5));
    shell.quit();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> launch_urls;
    bool browser = false;
    bool event_lines = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--launch-url" && i + 1 < argc) {
            launch_urls.push_back(argv[++i]);
        } else if (arg == "--browser") {
            browser = true;
        } else if (arg == "--no-event-lines") {
            event_lines = false;
        } else {
            std::fprintf(stderr, "usage: velmora-headless [--browser] [--no-event-lines] [--launch-url URL]...\n");
            return 2;
        }
    }
    // Process-wide, since the reader thread and the exit from inside run() outlive main's frame.
    static Output out;
    static Pending pending;
    static DialogAnswers dialogs;
    static std::unique_ptr<velmora::tests::tools::WebBridge> bridge;
    auto builder = velmora::platform::shell::headless_shell_builder(
        [browser, event_lines](HeadlessShell& shell) {
            shell.add_observer(std::make_shared<LineObserver>(out, event_lines));
            dialogs.install(shell, out);
            if (browser) {
                auto started = velmora::tests::tools::WebBridge::start(shell, [](const Json& line) { out.line(dump(line)); });
                if (!started) {
                    std::fprintf(stderr, "velmora-headless: browser mode: %s\n", started.error().c_str());
                    std::exit(1);
                }
                bridge = std::move(*started);
            }
            std::thread([&shell] { read_input(shell, out, pending, dialogs); }).detach();
        },
        launch_urls.empty() ? std::nullopt : std::optional(launch_urls));
    velmora::shell::run(builder);
}
