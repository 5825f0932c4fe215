// The terminal output path: 256 MiB printed into a pseudo-terminal, read 8,192 bytes at a time, once
// drained raw and once carried by the output pump to serialised ssh-data payloads handed to the shell.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "platform/pty/pty.hpp"
#include "platform/shell/testing/test_shell.hpp"
#include "sessions/terminal/ssh_sessions.hpp"
#include "sessions/terminal/terminal_output_pump.hpp"

namespace {

namespace pty = velmora::platform::pty;
namespace terminal = velmora::sessions::terminal;

constexpr std::uint64_t kBytes = 256ull << 20;

// Takes the payload texts and keeps only their total size: the cheapest shell there can be.
class SinkShell final : public velmora::platform::shell::testing::TestShell {
  public:
    // Registers SshSessions in the shell's state before the pump runs against it.
    SinkShell() { state().manage(std::make_shared<terminal::SshSessions>()); }
    // Counts payload bytes and events only; nothing is forwarded.
    tl::expected<void, std::string> emit_text(const std::string&, std::string payload) override {
        payload_bytes += payload.size();
        ++events;
        return {};
    }
    // Forwards to emit_text, so events sent to a window are counted the same way.
    tl::expected<void, std::string> emit_text_to(const std::string&, const std::string& event,
                                                 std::string payload) override {
        return emit_text(event, std::move(payload));
    }
    std::uint64_t payload_bytes = 0;
    std::uint64_t events = 0;
};

struct Flood {
    std::unique_ptr<pty::PtyReader> reader;
    std::unique_ptr<pty::Child> child;
};

Flood start_flood() {
    // Opens a 24-row, 80-column pseudo-terminal and clones the master's reader before spawning.
    // Any failure aborts the benchmark.
    auto pair = pty::open_pty({24, 80, 0, 0});
    if (!pair) std::abort();
    pty::CommandBuilder command(VELMORA_FLOOD_PROGRAM);
    command.arg("7");
    // Passes kBytes as text, so the child prints exactly that many bytes.
    command.arg(std::to_string(kBytes));
    auto reader = pair->master->try_clone_reader();
    auto child = pair->slave->spawn_command(command);
    if (!reader || !child) std::abort();
    return Flood{std::move(*reader), std::move(*child)};
}

void BM_RawDrain(benchmark::State& state) {
    std::uint64_t total = 0;
    for (auto _ : state) {
        Flood flood = start_flood();
        // Uses the pump's own read size, so both benchmarks read in equal chunks.
        std::array<std::uint8_t, terminal::kReadSize> buffer{};
        while (true) {
            auto n = flood.reader->read(buffer);
            // Stops on a read error or a zero-byte read, meaning the output is exhausted.
            if (!n || *n == 0) break;
            total += *n;
        }
        (void)flood.child->wait();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    // total accumulates over every iteration, so it is checked against kBytes times the iteration
    // count.
    if (total != kBytes * state.iterations()) state.SkipWithError("bytes lost");
}

void BM_PumpToPayloads(benchmark::State& state) {
    static SinkShell* const shell = new SinkShell();  // the pump holds the handle for the process's life
    std::uint64_t payload = 0;
    std::uint64_t events = 0;
    for (auto _ : state) {
        // Reset each iteration. The counters are read as soon as the pump call returns, then
        // summed across iterations.
        shell->payload_bytes = 0;
        shell->events = 0;
        Flood flood = start_flood();
        terminal::terminal_output_pump(terminal::PumpStart{.app = shell,
                                                           .profile_id = "bench-profile",
                                                           .reader = std::move(flood.reader),
                                                           .child = std::move(flood.child),
                                                           .generation = 0,
                                                           .close_xquartz = false,
                                                           .paths = {},
                                                           .window = "bench-window"});
        payload += shell->payload_bytes;
        events += shell->events;
    }
    // Bytes processed counts the terminal bytes read (kBytes per iteration), not the payload size.
    // The payload size is reported separately in MiB, using a divisor of 2^20.
    state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
    state.counters["payload_MiB"] = static_cast<double>(payload) / static_cast<double>(state.iterations()) / (1 << 20);
}

// Three fixed iterations in wall time, since the work is spread over the child process and the
// reading side.
BENCHMARK(BM_RawDrain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PumpToPayloads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
