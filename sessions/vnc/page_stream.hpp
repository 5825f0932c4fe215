// The page's connection as the WebSocket layer sees it. The bridge writes its data frames to the socket
// itself, header and payload in one system call (the layer hands a frame to Asio's write, which takes at most
// 64 KiB at a time and so sends a frame of a full read in two), while the layer still writes its own control
// frames: the pong to a ping, the Close it answers or fails the connection with, and the handshake's
// response. A gate keeps the two writers apart, so that no frame starts inside another: a frame that could
// not go out at once holds the gate until its last byte is written, and the other writer waits for it.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <cstddef>
#include <utility>

namespace velmora::sessions::vnc {

class PageStream;

// Who may write the page's next frame. One thread serves the bridge, so the state needs no lock.
class WriteGate {
  public:
    explicit WriteGate(const boost::asio::any_io_executor& executor)
        : released_(executor, std::chrono::steady_clock::time_point::max()) {}

    // A frame is partly written.
    bool held() const { return held_; }
    // The bridge's next data frame must wait: a frame is partly written, or the WebSocket layer waits to
    // write one (it goes first, so that a stream of data frames cannot hold a pong back for good).
    bool closed_to_bridge() const { return held_ || layer_waiting_ > 0; }

    void hold() { held_ = true; }
    // Wakes every writer that waits: each looks at the gate again.
    void release() {
        held_ = false;
        released_.cancel();
    }
    // Holds the gate for as long as it lives: released however the writer's frame ends.
    class Hold {
      public:
        explicit Hold(WriteGate& gate) : gate_(gate) { gate_.hold(); }
        ~Hold() { gate_.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        WriteGate& gate_;
    };
    // Completes (with operation_aborted) at the next release, or when the wait itself is cancelled.
    template <typename Token>
    auto async_wait_release(Token&& token) {
        return released_.async_wait(std::forward<Token>(token));
    }

  private:
    friend class PageStream;
    bool held_ = false;
    int layer_waiting_ = 0;
    boost::asio::steady_timer released_;  // never expires: only cancelled
};

// A tcp_stream whose writes (those of the WebSocket layer: it is the layer's next layer) pass the gate and go
// out whole before they complete. Reads go straight to the tcp_stream; its expiry bounds both, as before.
class PageStream {
  public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    explicit PageStream(boost::beast::tcp_stream stream)
        : stream_(std::move(stream)), gate_(stream_.get_executor()) {}

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    boost::beast::tcp_stream& next_layer() noexcept { return stream_; }
    const boost::beast::tcp_stream& next_layer() const noexcept { return stream_; }
    WriteGate& gate() noexcept { return gate_; }

    template <typename MutableBufferSequence, typename Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        return stream_.async_read_some(buffers, std::forward<Token>(token));
    }

    // Writes all of `buffers` (a write_some that always writes everything), once no frame of the bridge is
    // partly written.
    template <typename ConstBufferSequence, typename Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WholeWrite<ConstBufferSequence>{*this, buffers}, token, stream_);
    }

  private:
    template <typename Buffers>
    struct WholeWrite {
        PageStream& page;
        Buffers buffers;
        enum class Step { start, waiting, writing } step = Step::start;

        template <typename Self>
        void operator()(Self& self, boost::system::error_code error = {}, std::size_t written = 0) {
            WriteGate& gate = page.gate_;
            switch (step) {
                case Step::waiting:
                    --gate.layer_waiting_;
                    if (self.cancelled() != boost::asio::cancellation_type::none) {
                        self.complete(boost::asio::error::operation_aborted, 0);
                        return;
                    }
                    [[fallthrough]];
                case Step::start:
                    if (gate.held()) {
                        ++gate.layer_waiting_;
                        step = Step::waiting;
                        gate.async_wait_release(std::move(self));
                        return;
                    }
                    gate.hold();
                    step = Step::writing;
                    boost::asio::async_write(page.stream_, buffers, std::move(self));
                    return;
                case Step::writing:
                    gate.release();
                    self.complete(error, written);
                    return;
            }
        }
    };

    boost::beast::tcp_stream stream_;
    WriteGate gate_;
};

// The WebSocket layer's end of the connection is the tcp_stream's.
inline void teardown(boost::beast::role_type role, PageStream& stream, boost::system::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <typename TeardownHandler>
void async_teardown(boost::beast::role_type role, PageStream& stream, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace velmora::sessions::vnc
