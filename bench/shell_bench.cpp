// Serving the embedded page (a Brotli decode per request, as the shell does) and dispatching a command
// without arguments, each beside the floor it cannot beat.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/shell/asset_request.hpp"
#include "platform/shell/testing/test_shell.hpp"
#include "shell/app_run.hpp"
#include "shell/configuration.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/pending_link.hpp"
#include "shell/window_commands.hpp"

namespace {

using namespace velmora;

const platform::shell::ShellContext& context() {
    static const auto ctx = shell::generate_context(shell::embedded_asset_provider());
    return ctx;
}

std::string asset_path(std::int64_t index) { return shell::asset_list(shell::embedded_asset_set())[index]; }

void label(benchmark::State& state, const std::string& path, std::size_t bytes) {
    state.SetLabel(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A request as the web view makes it: resolution, a fresh decode, content type and policy header.
void BM_ServeAsset(benchmark::State& state) {
    const std::string path = asset_path(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = platform::shell::resolve_asset_request(context(), path);
        bytes = response->body.size();
        benchmark::DoNotOptimize(response);
    }
    label(state, path, bytes);
}
BENCHMARK(BM_ServeAsset)->DenseRange(0, 2);

// The floor: the Brotli decode alone.
void BM_DecodeOnly(benchmark::State& state) {
    const auto& asset = shell::embedded_asset_set().assets[state.range(0)];
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto decoded = shell::brotli_decode(asset.brotli);
        bytes = decoded->size();
        benchmark::DoNotOptimize(decoded);
    }
    label(state, std::string(asset.path), bytes);
}
BENCHMARK(BM_DecodeOnly)->DenseRange(0, 2);

// What a cache would cost instead: copying the decoded bytes.
void BM_CopyDecoded(benchmark::State& state) {
    const std::string decoded = *shell::asset_get(shell::embedded_asset_set(), asset_path(state.range(0)));
    for (auto _ : state) {
        std::string copy = decoded;
        benchmark::DoNotOptimize(copy);
    }
    label(state, asset_path(state.range(0)), decoded.size());
}
BENCHMARK(BM_CopyDecoded)->DenseRange(0, 2);

struct NullReply final : platform::shell::ReplyChannel {
    void resolve(const platform::shell::Json& value) override { benchmark::DoNotOptimize(&value); }
    void reject(const std::string& text) override { benchmark::DoNotOptimize(&text); }
};

platform::shell::testing::TestShell& bench_shell() {
    static platform::shell::testing::TestShell* app = [] {
        auto* shell = new platform::shell::testing::TestShell();
        shell::register_managed_state(shell->state());
        return shell;
    }();
    return *app;
}

// take_pending_link through invoke_handler: the request as the shell builds it, the table lookup, the state
// lookup, the lock and the reply.
void BM_DispatchTakePendingLink(benchmark::State& state) {
    auto& app = bench_shell();
    auto reply = std::make_shared<NullReply>();
    for (auto _ : state) {
        platform::shell::Invoke request{"take_pending_link", platform::shell::Json::object(), "main", true, reply};
        benchmark::DoNotOptimize(shell::invoke_handler(app, std::move(request)));
    }
}
BENCHMARK(BM_DispatchTakePendingLink);

// The floor: the operation called directly on the state.
void BM_TakePendingLinkDirect(benchmark::State& state) {
    auto& pending = bench_shell().state().get<shell::PendingLink>();
    for (auto _ : state) benchmark::DoNotOptimize(shell::take_pending_link(pending));
}
BENCHMARK(BM_TakePendingLinkDirect);

}  // namespace

BENCHMARK_MAIN();
