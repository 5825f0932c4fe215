// The profile file: read_profiles and write_profiles (without the flush to storage) at 100 and 10,000
// profiles, beside a plain nlohmann parse and dump of the same bytes with the same file operations, so
// that the figures can be given as ratios measured in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "profiles/profile_file.hpp"
#include "profiles/profile_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora::profiles;

// A throw-away home folder holding a profile file of `count` profiles of a realistic size.
struct Home {
    // Each benchmark builds its own Home outside the timed loop, once per argument.
    explicit Home(std::size_t count) {
        char pattern[] = "/tmp/velmora-bench-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        root = pattern;
        ::setenv("HOME", root.c_str(), 1);
        // The parse result is dereferenced without a check. The JSON literal is expected to be a
        // valid profile.
        const auto base = *visit_profile_json(
            R"({"id":"00000000-0000-4000-8000-000000000000","name":"Büro Nord","host":"rdp.example.internal",)"
            R"("username":"anna","domain":"CORP","rdpTcpPort":3389,"rdpUdpPort":3389,"udpPreferred":true,)"
            R"("clipboard":true,"audio":false,"certificateMode":"tofu","updatedAt":"2026-12-15T08:00:00.000Z",)"
            R"("sharedFolders":[{"name":"Daten","path":"/home/anna/Daten"}],"gatewayHost":"gw.example"})");
        list.assign(count, base);
        // Overwrites the last 8 characters of the id with an 8-digit number, so ids stay 36
        // characters long and distinct. For example, i = 5 makes the final group "000010000005".
        for (std::size_t i = 0; i < count; ++i) list[i].id.replace(28, 8, std::to_string(10000000 + i));
        // Creates the real file through the library. Its exact bytes are then read back into text,
        // which serves as the byte count and the reference for the dump check.
        if (!write_profiles(list)) std::abort();
        file = *profiles_path();
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        text = bytes.str();
    }
    ~Home() { fs::remove_all(root); }

    fs::path root, file;
    ProfileList list;
    std::string text;
};

// Reads in 64 KiB chunks until read returns 0 or an error. This gives the plain parse the same
// kind of file access the library performs.
std::string read_file(const fs::path& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

// Writes a sibling temporary file and renames it over the target, with no flush to storage.
void write_file(const fs::path& dir, const fs::path& file, const std::string& text) {
    const auto temporary = dir / ".plain.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::close(fd);
    ::rename(temporary.c_str(), file.c_str());
}

void BM_read_profiles(benchmark::State& state) {
    Home home(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto list = read_profiles();
        // Aborts on a failed read or a wrong count, so a broken read cannot pass as a fast one.
        if (!list || list->size() != home.list.size()) std::abort();
        benchmark::DoNotOptimize(list);
    }
    // Throughput is iterations times the file size. With 10,000 profiles, that is 10,000 copies of
    // the base record's pretty-printed bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * home.text.size()));
}

void BM_plain_nlohmann_parse(benchmark::State& state) {
    Home home(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = nlohmann::json::parse(read_file(home.file));
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * home.text.size()));
}

void BM_write_profiles_no_flush(benchmark::State& state) {
    Home home(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Each iteration rewrites the same list, so the file keeps identical content across
        // iterations.
        if (!detail::write_profiles(home.list, false)) std::abort();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * home.text.size()));
}

void BM_plain_nlohmann_dump(benchmark::State& state) {
    Home home(static_cast<std::size_t>(state.range(0)));
    // ordered_json keeps the keys in file order, so dump(2) can reproduce the library's bytes
    // exactly.
    const auto value = nlohmann::ordered_json::parse(home.text);
    const auto dir = home.file.parent_path();
    for (auto _ : state) {
        const std::string text = value.dump(2);
        write_file(dir, home.file, text);
    }
    if (value.dump(2) != home.text) std::abort();  // the same bytes
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * home.text.size()));
}

// Each benchmark runs at 100 and 10,000 profiles, reported in microseconds.
BENCHMARK(BM_read_profiles)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_nlohmann_parse)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_write_profiles_no_flush)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_nlohmann_dump)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
