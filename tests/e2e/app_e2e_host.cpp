// The application as the end-to-end tests drive it: the real start-up, configuration, command layer and deep
// links on the GTK shell, with two test-only changes: a small fixed page in place of the embedded one (so
// the tests do not depend on what the page does at start), and one extra command that emits events from
// several threads at once.
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/gtk_shell.hpp"
#include "shell/app_run.hpp"

namespace {

using velmora::platform::shell::AssetProvider;
using velmora::platform::shell::Invoke;
using velmora::platform::shell::Json;
using velmora::platform::shell::Shell;
using velmora::platform::shell::ShellSetup;

constexpr const char* kTestPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>VelmoraRDP</title></head>\n"
    "<body><p id=\"page\">velmora end-to-end page</p></body></html>\n";

AssetProvider test_page() {
    AssetProvider assets;
    assets.get = [](std::string_view path) -> std::optional<std::string> {
        if (path == "/index.html") return std::string(kTestPage);
        return std::nullopt;
    };
    assets.list = [] { return std::vector<std::string>{"/index.html"}; };
    assets.hashes = [](std::string_view) { return std::vector<std::string>{}; };
    return assets;
}

// {threads, each}: every thread emits "e2e-tick" {thread, n} for n = 0 .. each-1, all threads at once; the
// odd threads write their payload themselves, with the keys in an order of their own.
bool emit_from_threads(Shell& app, const Invoke& request) {
    int threads = request.args.value("threads", 1);
    int each = request.args.value("each", 1);
    // The main thread stays free while they run: it passes on what the pages have taken in, which emitters
    // wait for once a page has its fill on the way.
    std::thread([&app, threads, each, reply = request.reply] {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&app, t, each] {
                for (int n = 0; n < each; ++n) {
                    if (t % 2) {
                        (void)app.emit_text("e2e-tick", "{\"thread\":" + std::to_string(t) +
                                                            ",\"n\":" + std::to_string(n) + ",\"by\":\"text\"}");
                    } else {
                        (void)app.emit("e2e-tick", Json{{"thread", t}, {"n", n}});
                    }
                }
            });
        }
        for (auto& worker : workers) worker.join();
        reply->resolve(threads * each);
    }).detach();
    return true;
}

}  // namespace

int main() {
    auto gtk = velmora::platform::shell::gtk_shell_builder();
    velmora::shell::run([gtk](ShellSetup setup) {
        setup.context.assets = test_page();
        auto handler = setup.invoke_handler;
        setup.invoke_handler = [handler](Shell& app, Invoke request) {
            if (request.command == "e2e_emit_from_threads") return emit_from_threads(app, request);
            return handler(app, std::move(request));
        };
        return gtk(std::move(setup));
    });
}
