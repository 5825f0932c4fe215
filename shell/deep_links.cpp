#include "shell/deep_links.hpp"

#include <vector>

#include "profiles/text_rules.hpp"
#include "shell/app_run.hpp"
#include "shell/pending_link.hpp"
#include "shell/window_commands.hpp"

namespace velmora::shell {

void setup_app(Shell& app) {
    // The listener holds the application for the life of the process.
    app.listen_open_urls([&app](const std::string& payload) { handle_open_url_event(app, payload); });
    auto launch = app.launch_urls();
    if (!launch || !*launch) return;
    for (const auto& text : **launch) {
        // The shell hands over only URLs it could parse; one that does not parse here is left alone.
        if (auto url = profiles::parse_url(text)) handle_deep_link(app, *url);
    }
}

void handle_open_url_event(Shell& app, const std::string& payload) {
    // JSON allows exactly blanks, tabs, line feeds and carriage returns around values, and the parser
    // refuses anything after the array.
    Json parsed = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array()) return;
    std::vector<profiles::Url> urls;
    for (const auto& element : parsed) {
        if (!element.is_string()) return;
        auto url = profiles::parse_url(element.get_ref<const std::string&>());
        if (!url) return;
        urls.push_back(std::move(*url));
    }
    for (const auto& url : urls) handle_deep_link(app, url);
}

void handle_deep_link(Shell& app, const profiles::Url& url) {
    if (url.scheme != "velmora") return;
    if (!url.host || *url.host != "connect") return;
    const std::string* id = nullptr;
    auto pairs = profiles::parse_form_urlencoded(url.query.value_or(std::string()));
    for (const auto& [name, value] : pairs) {
        if (name == "id") {
            id = &value;
            break;
        }
    }
    if (!id) return;
    std::string trimmed(profiles::trim(*id));
    if (trimmed.empty()) return;

    store_pending_link(app.state().get<PendingLink>(), std::move(trimmed));
    (void)app.emit(kDeepLinkConnectEvent, nullptr);
    if (auto main = main_window(app)) (void)app.focus_window(*main);
}

}  // namespace velmora::shell
