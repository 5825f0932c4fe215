// A writer killed at any moment leaves the profile file holding the complete old or the complete new
// list, and at most its one temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "profiles/profile_file.hpp"
#include "profiles/profile_json.hpp"

namespace velmora::profiles {
namespace {

namespace fs = std::filesystem;

// Makes `count` copies of one parsed profile, each with id "<tag>-<i>" and a name of 200 copies of
// the tag's first letter; list_of(2, "old") gives ids "old-0" and "old-1", so two tags give lists
// differing in every element.
ProfileList list_of(std::size_t count, const std::string& tag) {
    const auto base = *visit_profile_json(
        R"({"id":"x","name":"N","host":"h","username":"u","domain":"d","rdpTcpPort":3389,"rdpUdpPort":3389,)"
        R"("udpPreferred":false,"clipboard":true,"audio":false,"certificateMode":"tofu","updatedAt":"t",)"
        R"("sharedFolders":[["Daten","/home/u/Daten"]]})");
    ProfileList list(count, base);
    for (std::size_t i = 0; i < count; ++i) {
        list[i].id = tag + "-" + std::to_string(i);
        list[i].name = std::string(200, tag[0]);
    }
    return list;
}

// Each round forks a child that rewrites the file without end, kills it after a random delay, then
// checks the file holds one whole list.
TEST(ProfileFileCrash, KilledWriterLeavesOldOrNewList) {
    char pattern[] = "/tmp/velmora-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    const fs::path dir = home / "Library/Application Support/Velmora";

    // Two lists of about 150 kB, so that a kill often lands inside a write.
    const ProfileList old_list = list_of(300, "old");
    const ProfileList new_list = list_of(300, "new");
    // The old list is written before any child runs, so a child killed before its first rename
    // leaves the old list in place.
    ASSERT_TRUE(write_profiles(old_list).has_value());

    // A fixed seed makes the sequence of delays the same on every run.
    std::mt19937 random(12345);
    // Delays of 0 to 4000 microseconds; multiplied by 1000 they become nanoseconds, for example
    // 2500 gives 2,500,000 ns, always below the one second a timespec's nanosecond field may hold.
    std::uniform_int_distribution<long> delay_us(0, 4000);
    int seen_old = 0, seen_new = 0, left_temporary = 0;
    constexpr int kKills = 200;
    for (int round = 0; round < kKills; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child starts with the new list and then alternates; it never leaves the loop, so
            // only the SIGKILL ends it.
            for (bool flip = false;; flip = !flip) (void)write_profiles(flip ? old_list : new_list);
        }
        const timespec pause{0, delay_us(random) * 1000};
        ::nanosleep(&pause, nullptr);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Confirms the child died from the signal and did not exit on its own.
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto read = read_profiles();
        ASSERT_TRUE(read.has_value()) << "round " << round << ": " << read.error();
        if (*read == old_list) {
            ++seen_old;
        } else {
            ASSERT_EQ(*read, new_list) << "round " << round << ": neither the old nor the new list";
            ++seen_new;
        }

        int temporary = 0;
        // Temporary files are counted by their name prefix and removed, so every round starts with
        // none and the count of at most one applies to that round alone.
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind(".profiles.json.", 0) == 0) {
                ++temporary;
                fs::remove(entry.path());
            }
        }
        ASSERT_LE(temporary, 1) << "round " << round;
        left_temporary += temporary;
    }
    // The counts are printed for inspection only; no assertion is made on how they split.
    std::printf("kills %d: old list %d, new list %d, rounds with a temporary file left %d\n", kKills, seen_old,
                seen_new, left_temporary);
    fs::remove_all(home);
}

}  // namespace
}  // namespace velmora::profiles
