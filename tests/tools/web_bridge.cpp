#include "tests/tools/web_bridge.hpp"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/async/close_on_exec.hpp"
#include "platform/shell/asset_request.hpp"
#include "platform/shell/json_text.hpp"
#include "platform/shell/request_reader.hpp"
#include "profiles/url.hpp"
#include "web_bridge_scripts.hpp"  // generated from bridge.js and web_bridge.transport.js

namespace velmora::tests::tools {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using platform::shell::HeadlessShell;

constexpr std::string_view kSocketPath = "/__velmora/ws";
constexpr std::string_view kTokenCookie = "velmora_token";
constexpr auto kReadTimeout = std::chrono::seconds(30);
// Two messages of events on their way keep the page busy while the next gathers.
constexpr int kBatchesAtOnce = 2;
// The first line of a message of events; a reply is one JSON object and never starts so.
constexpr std::string_view kEventsLine = "events";

// JSON text on one line, as an event of a message must be: a line break can stand in JSON only between
// tokens, where a space means the same. Compact text has none to begin with.
std::string one_line(std::string json) {
    std::replace(json.begin(), json.end(), '\n', ' ');
    return json;
}

std::string random_hex(std::size_t bytes) {
    std::random_device device;  // the kernel's generator on Linux
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(device()) & 0xffU;
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xfU]);
    }
    return out;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

using platform::shell::json_text;

// The first value of `key` in the target's query, as a form decodes it.
std::string query_value(std::string_view target, std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    for (auto& [name, value] : profiles::parse_form_urlencoded(target.substr(q + 1))) {
        if (name == key) return std::move(value);
    }
    return {};
}

std::string path_of(std::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

// A JavaScript string literal that is also safe inside an inline script element.
std::string script_string(std::string_view text) {
    std::string literal = Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '<') {
            out += "\\u003c";
        } else {
            out.push_back(literal[i]);
        }
    }
    return out;
}

std::string page_scripts(std::string_view nonce, std::string_view window_label) {
    std::string transport = kTransportScript;
    static constexpr std::string_view marker = "__VELMORA_WINDOW_LABEL__";
    const auto at = transport.rfind(marker);
    if (at != std::string::npos) transport.replace(at, marker.size(), script_string(window_label));
    std::string out;
    out += "<script nonce=\"";
    out += nonce;
    out += "\">";
    out += transport;
    out += "</script><script nonce=\"";
    out += nonce;
    out += "\">";
    out += kBridgeScript;
    out += "</script>";
    return out;
}

}  // namespace

std::string window_label_for_target(const std::vector<std::pair<std::string, std::string>>& windows_by_url,
                                    std::string_view target) {
    for (const auto& [url, label] : windows_by_url) {
        const std::string absolute = !url.empty() && url.front() == '/' ? url : "/" + url;
        if (absolute == target) return label;
    }
    return "main";
}

std::string inject_into_head(std::string_view html, std::string_view scripts) {
    const auto head = html.find("<head>");
    std::string out;
    out.reserve(html.size() + scripts.size());
    if (head == std::string_view::npos) {
        out.append(scripts).append(html);
    } else {
        const auto after = head + std::string_view("<head>").size();
        out.append(html.substr(0, after)).append(scripts).append(html.substr(after));
    }
    return out;
}

std::string cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name)
            return std::string(part.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------

class PageSession;

struct WebBridge::Impl {
    Impl(HeadlessShell& s, WriteLine w) : shell(s), write_line(std::move(w)) {}

    HeadlessShell& shell;
    WriteLine write_line;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::string token = random_hex(32);
    unsigned short port = 0;

    // Pages' messages, read off the one thread that carries every page's traffic once they are large.
    platform::shell::RequestReader requests{
        [this](std::function<void()> task) { net::post(io, std::move(task)); }};
    std::uint64_t next_page = 0;  // io thread

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> windows_by_url;  // session windows' addresses
    std::vector<std::weak_ptr<PageSession>> pages;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    void do_accept();
    // Sends an event to the page of window `label`, the newest when a reload left two; with none, the
    // event counts as taken.
    void deliver(const std::string& label, std::uint64_t sequence, std::string text);
    std::string label_for(std::string_view target) {
        std::lock_guard lock(mutex);
        return window_label_for_target(windows_by_url, target);
    }
};

class PageSession : public std::enable_shared_from_this<PageSession> {
  public:
    PageSession(tcp::socket socket, WebBridge::Impl& bridge, std::string label)
        : ws_(std::move(socket)),
          bridge_(bridge),
          label_(std::move(label)),
          reader_key_(std::to_string(bridge.next_page++)) {}

    void start(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A message in one frame: the browser hands every frame to the page's thread on its own, and a
        // message of events cut into frames of the write buffer's 4 KiB would cost it hundreds of hand-offs.
        ws_.auto_fragment(false);
        // A page's message is as large as what it hands over (a paste of many MiB as a byte array), as it
        // is through the desktop application's message handler.
        ws_.read_message_max(0);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            {
                std::lock_guard lock(self->bridge_.mutex);
                std::erase_if(self->bridge_.pages, [](const auto& weak) { return weak.expired(); });
                self->bridge_.pages.push_back(self);
            }
            self->do_read();
        });
    }

    const std::string& label() const { return label_; }

    // Safe from any thread.
    void send(std::string text) {
        net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->outbox_.push_back(std::move(text));
            if (self->outbox_.size() == 1) self->do_write();
        });
    }

    // An event for this page, numbered. Events that come while the page is busy with earlier ones go to it
    // together, in order, in one message: the line "events", then each event on a line of its own (the page
    // parses them one at a time, so each parsed payload can go as soon as its listeners are done with it).
    // The page answers {"taken":[N,…]} once its listeners have taken in all of a message.
    void send_event(std::uint64_t sequence, std::string text) {
        net::post(ws_.get_executor(), [self = shared_from_this(), sequence, text = std::move(text)]() mutable {
            self->untaken_.insert(sequence);
            self->events_waiting_.push_back(std::move(text));
            if (self->batches_on_way_ < kBatchesAtOnce) self->flush_events();
        });
    }

  private:
    void do_read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->gone();  // closed or failed: the page went away
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->bridge_.requests.read(self->reader_key_, std::move(text),
                                        [weak = self->weak_from_this()](Json message) {
                                            if (auto page = weak.lock()) page->on_message(std::move(message));
                                        });
            self->do_read();
        });
    }

    void flush_events() {
        if (events_waiting_.empty()) return;
        std::size_t size = kEventsLine.size();
        for (const auto& text : events_waiting_) size += text.size() + 1;
        std::string frame;
        frame.reserve(size);
        frame += kEventsLine;
        for (const auto& text : events_waiting_) {
            frame += '\n';
            frame += text;
        }
        events_waiting_.clear();
        ++batches_on_way_;
        outbox_.push_back(std::move(frame));
        if (outbox_.size() == 1) do_write();
    }

    // What this page was sent and never took in holds nobody up any more; its listeners go unless another
    // page of the same window (a reload) has taken its place.
    void gone() {
        auto untaken = std::move(untaken_);
        untaken_.clear();
        events_waiting_.clear();
        for (auto sequence : untaken) bridge_.shell.deliver_event_taken(label_, sequence);
        bool replaced = false;
        {
            std::lock_guard lock(bridge_.mutex);
            std::erase_if(bridge_.pages, [&](const auto& weak) {
                auto page = weak.lock();
                return !page || page.get() == this;
            });
            for (const auto& weak : bridge_.pages) {
                if (auto page = weak.lock(); page && page->label() == label_) replaced = true;
            }
        }
        if (!replaced) bridge_.shell.deliver_page_gone(label_);
    }

    void on_message(Json message) {
        if (!message.is_object()) return;
        if (auto taken = message.find("taken"); taken != message.end() && taken->is_array()) {
            for (const auto& number : *taken) {
                if (!number.is_number_unsigned()) continue;
                const auto sequence = number.get<std::uint64_t>();
                if (untaken_.erase(sequence) > 0) bridge_.shell.deliver_event_taken(label_, sequence);
            }
            if (batches_on_way_ > 0) --batches_on_way_;
            flush_events();
            return;
        }
        if (!message.contains("id")) return;
        const Json id = message["id"];
        const std::string kind = message.value("kind", std::string());
        const std::string command = message.value("cmd", std::string());
        Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
        std::weak_ptr<PageSession> weak = weak_from_this();
        auto reply = [weak, id](bool ok, const Json& value_or_error) {
            auto self = weak.lock();
            if (!self) return;
            Json out = {{"id", id}, {"ok", ok}};
            if (ok) {
                out["value"] = value_or_error;
            } else {
                out["error"] = value_or_error.is_string() ? value_or_error : Json(value_or_error.dump());
            }
            self->send(json_text(out));
        };
        if (kind == "shell") {
            bridge_.shell.deliver_page_command(label_, command, std::move(args), reply);
        } else {
            bridge_.shell.deliver_invoke(label_, false, command, std::move(args), reply);
        }
    }

    void do_write() {
        ws_.text(true);
        ws_.async_write(net::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                                self->outbox_.clear();
                                return;
                            }
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) self->do_write();
                        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    WebBridge::Impl& bridge_;
    std::string label_;
    std::string reader_key_;  // this page's turn in the bridge's request reader
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    // On the connection's executor only.
    std::set<std::uint64_t> untaken_;  // events for the page not yet taken in
    std::vector<std::string> events_waiting_;
    int batches_on_way_ = 0;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, WebBridge::Impl& bridge) : stream_(std::move(socket)), bridge_(bridge) {}

    void do_read() {
        request_ = {};
        stream_.expires_after(kReadTimeout);
        http::async_read(stream_, buffer_, request_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             self->on_request();
                         });
    }

  private:
    void on_request() {
        const std::string target(request_.target());
        const std::string token = cookie_value(request_[http::field::cookie], kTokenCookie);
        if (!same_secret(token, bridge_.token))
            return refuse(http::status::forbidden, "missing or wrong token");

        if (websocket::is_upgrade(request_)) {
            if (path_of(target) != kSocketPath) return refuse(http::status::not_found, "no such socket");
            // Cookies ride along with any site's requests; only the bridge's own pages may open the socket.
            if (request_[http::field::origin] != bridge_.origin()) {
                return refuse(http::status::forbidden, "foreign origin");
            }
            stream_.expires_never();
            std::string label = query_value(target, "window");
            if (label.empty()) label = "main";
            std::make_shared<PageSession>(stream_.release_socket(), bridge_, std::move(label))
                ->start(std::move(request_));
            return;
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
            return refuse(http::status::method_not_allowed, "GET only");
        }

        const std::string nonce = random_hex(16);
        auto resolved = platform::shell::resolve_asset_request(bridge_.shell.context(), target,
                                                               {"'nonce-" + nonce + "'"});
        if (!resolved) return refuse(http::status::internal_server_error, resolved.error());

        http::response<http::string_body> response{http::status::ok, request_.version()};
        response.set(http::field::content_type, resolved->content_type);
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        if (resolved->content_security_policy) {
            response.set("Content-Security-Policy", *resolved->content_security_policy);
            response.body() =
                inject_into_head(resolved->body, page_scripts(nonce, bridge_.label_for(target)));
        } else {
            response.body() = std::move(resolved->body);
        }
        response.keep_alive(request_.keep_alive());
        response.prepare_payload();
        if (request_.method() == http::verb::head) response.body().clear();
        write(std::move(response));
    }

    void refuse(http::status status, std::string_view text) {
        http::response<http::string_body> response{status, request_.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = std::string(text);
        response.keep_alive(false);
        response.prepare_payload();
        write(std::move(response));
    }

    void write(http::response<http::string_body> response) {
        auto held = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(stream_, *held,
                          [self = shared_from_this(), held](beast::error_code ec, std::size_t) {
                              if (ec || !held->keep_alive()) {
                                  beast::error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->do_read();
                          });
    }

    beast::tcp_stream stream_;
    WebBridge::Impl& bridge_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

void WebBridge::Impl::do_accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) ec = platform::async::set_close_on_exec(socket);
        if (!ec) std::make_shared<HttpSession>(std::move(socket), *this)->do_read();
        do_accept();
    });
}

void WebBridge::Impl::deliver(const std::string& label, std::uint64_t sequence, std::string text) {
    std::shared_ptr<PageSession> target;
    {
        std::lock_guard lock(mutex);
        for (const auto& weak : pages) {
            if (auto page = weak.lock(); page && page->label() == label) target = std::move(page);
        }
    }
    if (target) {
        target->send_event(sequence, std::move(text));
    } else {
        shell.deliver_event_taken(label, sequence);
    }
}

namespace {

class BridgeObserver final : public platform::shell::HeadlessObserver {
  public:
    explicit BridgeObserver(std::weak_ptr<WebBridge::Impl> bridge) : bridge_(std::move(bridge)) {}

    // Only pages that listen get an event; its payload is already JSON text and goes on as it is.
    void on_event_text(const std::string&, const std::string&) override {}

    void on_page_event(const std::string& label, std::uint64_t sequence, const std::string& event,
                       const std::string& payload_json) override {
        if (auto bridge = bridge_.lock()) {
            bridge->deliver(label, sequence,
                            "{\"event\":" + json_text(Json(event)) + ",\"sequence\":" + std::to_string(sequence) +
                                ",\"payload\":" + one_line(payload_json) + "}");
        }
    }

    void on_window_created(const platform::shell::WindowSettings& window) override {
        auto bridge = bridge_.lock();
        if (!bridge) return;
        {
            std::lock_guard lock(bridge->mutex);
            bridge->windows_by_url.emplace_back(window.url, window.label);
        }
        bridge->write_line(
            Json{{"windowCreated", {{"label", window.label}, {"url", window.url}, {"title", window.title}}}});
    }

    void on_window_closed(std::string_view label) override {
        auto bridge = bridge_.lock();
        if (!bridge) return;
        {
            std::lock_guard lock(bridge->mutex);
            std::erase_if(bridge->windows_by_url, [&](const auto& entry) { return entry.second == label; });
        }
        bridge->write_line(Json{{"windowClosed", std::string(label)}});
    }

  private:
    std::weak_ptr<WebBridge::Impl> bridge_;
};

}  // namespace

WebBridge::WebBridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebBridge::~WebBridge() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string WebBridge::origin() const {
    return impl_->origin();
}
const std::string& WebBridge::token() const {
    return impl_->token;
}

tl::expected<std::unique_ptr<WebBridge>, std::string> WebBridge::start(HeadlessShell& shell,
                                                                       WriteLine write_line) {
    auto impl = std::make_shared<Impl>(shell, std::move(write_line));
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    // The host starts the same programs the application does; they must not hold the page's sockets.
    ec = platform::async::open_close_on_exec(impl->acceptor, endpoint.protocol());
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return tl::unexpected("browser mode cannot listen on 127.0.0.1: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();

    shell.add_observer(std::make_shared<BridgeObserver>(impl));
    impl->do_accept();
    impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });

    impl->write_line(Json{
        {"browser",
         {{"origin", impl->origin()}, {"url", impl->origin() + "/index.html"}, {"token", impl->token}}}});
    return std::unique_ptr<WebBridge>(new WebBridge(std::move(impl)));
}

}  // namespace velmora::tests::tools
