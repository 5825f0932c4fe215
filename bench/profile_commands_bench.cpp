// list_profiles and save_profile with 10,000 profiles in the file, each the whole command: dispatch,
// argument reading, the locked file work and the reply as the shell serialises it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/shell/testing/test_shell.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/profile_store.hpp"
#include "shell/command_layer.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::platform::shell::Invoke;
using velmora::platform::shell::Json;

// 256 MiB is 268,435,456 bytes; the same figure is passed to the flood program and used to check
// that no bytes were lost.
constexpr int kProfiles = 10000;

// resolve serialises the reply with dump() and keeps only its size, so the cost of serialisation
// falls inside the timed loop. Each resolve overwrites bytes, so the reported size is that of the
// last reply. error is never cleared, so a single rejection in any iteration is enough to mark the
// whole run.
class SerialisingReply final : public velmora::platform::shell::ReplyChannel {
  public:
    void resolve(const Json& value) override { bytes = value.dump().size(); }
    void reject(const std::string& error_text) override { error = error_text; }
    std::size_t bytes = 0;
    std::string error;
};

// Every tenth profile, where i % 10 == 0, is VNC and the rest are RDP. Names and hosts carry i, so
// every profile differs from the others.
velmora::profiles::RemoteProfile sample_profile(int i) {
    velmora::profiles::RemoteProfile p;
    char id[40];
    // The 24-character prefix plus 12 zero-padded digits gives 36 characters plus the terminator,
    // which fits in 40. For example, i = 42 ends in "000000000042".
    std::snprintf(id, sizeof id, "6f1c2a9e-0000-4000-8000-%012d", i);
    p.id = id;
    p.name = "Server " + std::to_string(i);
    p.host = "host" + std::to_string(i) + ".example.net";
    p.username = "admin";
    p.domain = "CORP";
    p.protocol =
        i % 10 == 0 ? velmora::profiles::ConnectionProtocol::Vnc : velmora::profiles::ConnectionProtocol::Rdp;
    // Example for i = 1: second is 7919, giving month 12, day 24, hour 23, then 59 and 11 in the
    // last two fields. The format yields "2024-12-24T23:59:11.000Z" (24 characters, within 32).
    // Fields stay in range because the moduli are 12, 28, 24 and 60.
    const int second = (i * 7919) % kProfiles;  // file order is not time order
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-%02d-%02dT%02d:%02d:%02d.000Z", 1 + second % 12, 1 + second % 28,
                  second % 24, second % 60, (second / 60) % 60);
    p.updated_at = stamp;
    return p;
}

// A temporary home holding a profile file of kProfiles profiles, and a shell whose state has the store.
struct World {
    World() {
        // mkdtemp rewrites the trailing XXXXXX in place through the string's writable buffer. The
        // program aborts if it cannot create the folder.
        home = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) std::abort();
        // HOME is set before the file is written and before the store is created. Any path derived
        // from HOME from here on therefore lands in the temporary folder.
        setenv("HOME", home.c_str(), 1);
        const fs::path data = fs::path(home) / "Library" / "Application Support" / "Velmora";
        fs::create_directories(data);
        velmora::profiles::ProfileList list;
        for (int i = 0; i < kProfiles; ++i) list.push_back(sample_profile(i));
        std::string text;
        velmora::profiles::write_profile_list_pretty(list, text);
        std::ofstream(data / "profiles.json", std::ios::binary) << text;
        // Kept only for the file_bytes counter; the loop never rereads it.
        file_bytes = text.size();

        std::string compact;
        // Index 5000: the middle profile, written compactly and parsed back into Json for the
        // save_profile arguments.
        velmora::profiles::write_profile_compact(list[kProfiles / 2], compact);
        replacement = Json::parse(compact);

        shell.state().manage(std::make_shared<velmora::profiles::ProfileStore>());
    }
    // Runs at program exit, because World lives as a function-local static.
    ~World() { fs::remove_all(home); }

    std::string home;
    std::size_t file_bytes = 0;
    Json replacement;
    velmora::platform::shell::testing::TestShell shell;
};

// Built on the first call, which run_command makes before its timed loop. Setup is therefore
// untimed, and both benchmarks share one file and one shell.
World& world() {
    static World w;
    return w;
}

void run_command(benchmark::State& state, const std::string& command, const Json& args) {
    World& w = world();
    auto reply = std::make_shared<SerialisingReply>();
    for (auto _ : state) {
        // Rebuilt each iteration because it is moved into invoke_handler. Copying args is part of
        // the measured cost.
        Invoke request;
        request.command = command;
        request.args = args;
        request.window_label = "main";
        request.reply = reply;
        velmora::shell::invoke_handler(w.shell, std::move(request));
    }
    if (!reply->error.empty()) state.SkipWithError(reply->error.c_str());
    state.counters["file_bytes"] = static_cast<double>(w.file_bytes);
    state.counters["reply_bytes"] = static_cast<double>(reply->bytes);
}

void BM_ListProfiles10k(benchmark::State& state) {
    run_command(state, "list_profiles", Json::object());
}

// Replaces the profile in the middle of the file, so the file keeps its size from run to run.
void BM_SaveProfile10k(benchmark::State& state) {
    run_command(state, "save_profile", Json{{"profile", world().replacement}});
}

BENCHMARK(BM_ListProfiles10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProfile10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
