// The profile and password commands through the headless host, with a real Secret Service (gnome-keyring
// on a private session bus) and the profile file in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <tuple>

#include "platform/keychain/secret_service_keychain.hpp"
#include "platform/keychain/testing/secret_service_peer.hpp"
#include "tests/tools/headless_client.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
namespace kc = platform::keychain;
using Json = nlohmann::json;
using kc::testing::SecretServicePeer;
using Env = std::vector<std::pair<std::string, std::string>>;
// The keychain services the commands store under, one per kind of secret. The account is always
// the profile id.
const std::string kPasswordService = "com.quarnel.velmora.password";
const std::string kGatewayService = "com.quarnel.velmora.gateway";
const std::string kObjectStorageService = "com.quarnel.velmora.object-storage";

// ---------------------------------------------------------------------------------------------------------
// The headless host, started with this process's environment (the keyring's bus and home) or with the
// bus variables removed; its error output goes to a file so that it can be searched.

struct Reply {
    bool ok = false;
    Json value;
    std::string error;
};

// A non-object line gives a failed Reply with no text. "ok" true takes "value"; otherwise the
// error text is taken, or an empty string if absent.
Reply reply_of(const Json& line) {
    if (!line.is_object()) return {};
    if (line.value("ok", false)) return {true, line["value"], {}};
    return {false, nullptr, line.value("error", std::string())};
}

class Host {
  public:
    // The bus variable is removed only when `without_bus` is asked and the variable is set. It is
    // restored after the host is made, so the test process keeps its own bus.
    Host(const fs::path& error_file, const Env& set = {}, bool without_bus = false) {
        std::optional<std::string> bus;
        if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"); value && without_bus) {
            bus = value;
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        // Flushing first keeps buffered test output from landing in the host's error file once fd
        // 2 is swapped.
        std::fflush(stderr);
        // fd 2 points at the error file only while the host is created, and is then put back from
        // this saved copy.
        const int saved = dup(2);
        // O_APPEND lets several hosts share one error file in a test. O_CLOEXEC applies to this
        // descriptor only, since the copy dup2 makes on fd 2 does not keep it.
        const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        dup2(err, 2);
        host_ = std::make_unique<velmora::testing::HeadlessHost>(
            velmora::testing::HeadlessHost::Options{{}, set});
        dup2(saved, 2);
        close(saved);
        close(err);
        if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    }

    // Each reply line is also appended to output_, so finish() can give back everything the host
    // wrote.
    Reply call(const std::string& command, const Json& args = Json::object()) {
        const Json line = host_->request(command, args);
        output_ += line.dump() + "\n";
        return reply_of(line);
    }

    // Sends every request (command, arguments, calling window) without waiting, then reads the replies;
    // gives them in the order they came, with the index of the request each answers.
    std::vector<std::pair<std::size_t, Reply>> ask_at_once(
        const std::vector<std::tuple<std::string, Json, std::string>>& requests) {
        // Ids start at 1000, so subtracting kFirstId gives the request index: the reply with id
        // 1003 answers requests[3].
        constexpr long long kFirstId = 1000;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& [command, args, window] = requests[i];
            host_->send(Json{{"id", kFirstId + static_cast<long long>(i)},
                             {"cmd", command},
                             {"args", args},
                             {"window", window}});
        }
        std::vector<std::pair<std::size_t, Reply>> replies;
        // Reading stops when every request has an answer or the host has no more lines. In the
        // second case the caller sees fewer replies than requests.
        while (replies.size() < requests.size()) {
            auto line = host_->next_line();
            if (!line) break;
            output_ += line->dump() + "\n";
            // Lines without an integer id are logged into output_ but not counted as replies.
            if (!line->contains("id") || !(*line)["id"].is_number_integer()) continue;
            replies.emplace_back(static_cast<std::size_t>((*line)["id"].get<long long>() - kFirstId),
                                 reply_of(*line));
        }
        return replies;
    }

    // Ends the host; gives every line it wrote.
    std::string finish() {
        std::vector<Json> rest;
        host_->finish(rest);
        // Clearing seen() after copying it keeps a second finish() from adding the same lines
        // again.
        for (const auto& line : host_->seen()) output_ += line.dump() + "\n";
        for (const auto& line : rest) output_ += line.dump() + "\n";
        host_->seen().clear();
        return output_;
    }

  private:
    std::unique_ptr<velmora::testing::HeadlessHost> host_;
    std::string output_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
    // Parent folders are made first, so a profile file can be planted in a home whose profile
    // folder SetUp removed.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A profile argument with the twelve required keys.
Json profile(const std::string& id, const std::string& protocol = "rdp", const std::string& updated_at = "",
             const std::string& name = "Desk", const std::string& host = "desk.example") {
    // certificateMode is given here in its plain string form; the argument test above uses the
    // object form.
    return Json{{"id", id},
                {"name", name},
                {"protocol", protocol},
                {"host", host},
                {"username", "anna"},
                {"domain", ""},
                {"rdpTcpPort", 3389},
                {"rdpUdpPort", 3389},
                {"udpPreferred", false},
                {"clipboard", true},
                {"audio", false},
                {"certificateMode", "tofu"},
                {"updatedAt", updated_at}};
}

std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const auto& p : list) ids.push_back(p["id"].get<std::string>());
    return ids;
}

// ---------------------------------------------------------------------------------------------------------
// The keyring for this process and its hosts. The test process uses it too, to look at the items.

auto* const g_environment =
    kc::testing::ProcessKeychainEnvironment::install(kc::testing::ProcessKeychainEnvironment::Mode::Keyring);

// A negative count means the keyring could not be asked. It fails the test and is still returned,
// so any sum a caller checks against 0 fails too.
int item_count(const std::string& service, const std::string& account) {
    std::string error;
    const int count = kc::testing::secret_item_count(service, account, &error);
    if (count < 0) ADD_FAILURE() << error;
    return count;
}

class ProfileCommands : public ::testing::Test {
  protected:
    // Only the profile folder under the keyring's home is removed per test. Keychain items stay as
    // earlier tests left them, and each test gets a fresh host.
    void SetUp() override {
        ASSERT_NE(g_environment->peer(), nullptr);
        home = g_environment->peer()->home();
        data = home / "Library" / "Application Support" / "Velmora";
        file = data / "profiles.json";
        fs::remove_all(home / "Library");
        host = std::make_unique<Host>(home / "host-errors.txt");
    }

    Reply call(const std::string& command, const Json& args = Json::object()) {
        return host->call(command, args);
    }

    // A command that succeeds with nothing to return replies ok with a null value.
    void expect_null(const Reply& r) {
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.value.is_null()) << r.value.dump();
    }

    // The test's own client of the same keyring, used to plant and read items directly, bypassing
    // the host.
    std::shared_ptr<kc::Keychain> keychain = kc::make_secret_service_keychain();
    fs::path home, data, file;
    std::unique_ptr<Host> host;
};

// ---------------------------------------------------------------------------------------------------------
// Passwords.

TEST_F(ProfileCommands, PasswordsGoToTheKeychainOneItemPerProfileAndKind) {
    // Loading something never stored is ok with null, not an error.
    expect_null(call("load_password", {{"profileId", "p1"}}));  // never stored

    expect_null(call("save_password", {{"profileId", "p1"}, {"password", "first"}}));
    // A second save replaces the first: still one item for this service and account, and the load
    // gives the later value.
    expect_null(call("save_password", {{"profileId", "p1"}, {"password", "second"}}));
    EXPECT_EQ(item_count(kPasswordService, "p1"), 1);
    EXPECT_EQ(call("load_password", {{"profileId", "p1"}}).value, "second");

    // A whitespace-only gateway password is stored as given. Gateway and plain passwords are
    // separate items, so the plain one is untouched.
    expect_null(call("save_gateway_password", {{"profileId", "p1"}, {"password", "   "}}));
    EXPECT_EQ(call("load_gateway_password", {{"profileId", "p1"}}).value, "   ");
    EXPECT_EQ(call("load_password", {{"profileId", "p1"}}).value, "second");

    expect_null(call("forget_password", {{"profileId", "p1"}}));
    // Forgetting twice succeeds both times; having nothing to forget is not an error.
    expect_null(call("forget_password", {{"profileId", "p1"}}));
    expect_null(call("load_password", {{"profileId", "p1"}}));
    EXPECT_EQ(call("load_gateway_password", {{"profileId", "p1"}}).value, "   ");
    expect_null(call("forget_gateway_password", {{"profileId", "p1"}}));
    expect_null(call("forget_gateway_password", {{"profileId", "p1"}}));
    expect_null(call("load_gateway_password", {{"profileId", "p1"}}));
    EXPECT_EQ(item_count(kPasswordService, "p1") + item_count(kGatewayService, "p1"), 0);
}

TEST_F(ProfileCommands, KeychainCommandsAreAnsweredInTheOrderAskedWhateverTheWindow) {
    ASSERT_TRUE(call("save_profile", {{"profile", profile("p1")}}).ok);
    const std::string terminal = "ssh-p1";
    // The nine requests switch between two windows, yet each reply must come in request order and
    // see the effects of the requests before it. The load after "two" gives "two", the load after
    // the forget gives null, and delete_profile removes the gateway item saved just before it.
    const auto replies = host->ask_at_once({
        {"save_password", {{"profileId", "p1"}, {"password", "one"}}, "main"},
        {"load_password", {{"profileId", "p1"}}, terminal},
        {"save_password", {{"profileId", "p1"}, {"password", "two"}}, terminal},
        {"load_password", {{"profileId", "p1"}}, "main"},
        {"forget_password", {{"profileId", "p1"}}, "main"},
        {"load_password", {{"profileId", "p1"}}, terminal},
        {"save_gateway_password", {{"profileId", "p1"}, {"password", "gw"}}, "main"},
        {"delete_profile", {{"id", "p1"}}, terminal},
        {"load_gateway_password", {{"profileId", "p1"}}, "main"},
    });
    const std::vector<Json> expected = {nullptr, "one",   nullptr, "two",  nullptr,
                                        nullptr, nullptr, nullptr, nullptr};
    // On a count mismatch the host's whole output is printed to show what came back.
    ASSERT_EQ(replies.size(), expected.size()) << host->finish();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replies[i].first, i);
        EXPECT_TRUE(replies[i].second.ok) << replies[i].second.error;
        EXPECT_EQ(replies[i].second.value, expected[i]);
    }
    // The final gateway load returned null because delete_profile, asked before it, had already
    // removed the item.
    EXPECT_EQ(item_count(kGatewayService, "p1"), 0);
    EXPECT_EQ(call("list_profiles").value, Json::array());
}

TEST_F(ProfileCommands, ItemsWrittenElsewhereLoadAsStored) {
    // Items planted directly load as stored. An empty password loads as "", distinct from null. A
    // password that is not valid UTF-8 fails with the keychain's invalid-password text.
    ASSERT_EQ(keychain->set(kPasswordService, "empty", "").status, kc::Status::Success);
    ASSERT_EQ(keychain
                  ->set(kGatewayService, "latin1",
                        "pr\xfc"
                        "fen")
                  .status,
              kc::Status::Success);
    const Reply empty = call("load_password", {{"profileId", "empty"}});
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json(""));
    const Reply latin1 = call("load_gateway_password", {{"profileId", "latin1"}});
    EXPECT_FALSE(latin1.ok);
    EXPECT_EQ(latin1.error, "Ungültiges Kennwort im Schlüsselbund");
}

// Ids with a space or made only of spaces, and passwords that are empty or end in a newline, are
// refused with their err. codes. Counting items afterwards shows no keychain write happened.
TEST_F(ProfileCommands, RefusedIdsAndPasswordsNeverReachTheKeychain) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"save_password", {{"profileId", "a b"}, {"password", ""}}, "err.badProfileId"},
        {"save_gateway_password", {{"profileId", "a b"}, {"password", "pw"}}, "err.badProfileId"},
        {"load_password", {{"profileId", "a b"}}, "err.badProfileId"},
        {"forget_gateway_password", {{"profileId", "   "}}, "err.badProfileId"},
        {"save_password", {{"profileId", "ok"}, {"password", "pw\n"}}, "err.emptyPassword"},
        {"save_gateway_password", {{"profileId", "ok"}, {"password", ""}}, "err.emptyPassword"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const Reply r = call(c.command, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
    for (const char* account : {"a b", "   ", "ok"})
        EXPECT_EQ(item_count(kPasswordService, account) + item_count(kGatewayService, account), 0) << account;
}

TEST_F(ProfileCommands, ArgumentsAreReadInOrderWithTheShellsTexts) {
    // Arguments are read in order: with profileId missing, the error names it even though password
    // is also of the wrong type.
    const Reply no_id = call("save_password", {{"password", 5}});
    EXPECT_FALSE(no_id.ok);
    EXPECT_NE(no_id.error.find("`profileId`"), std::string::npos) << no_id.error;
    const Reply number = call("save_password", {{"profileId", "p1"}, {"password", 5}});
    EXPECT_NE(number.error.find("`password`"), std::string::npos) << number.error;
    const Reply wrong_key = call("delete_profile", {{"profileId", "p1"}});
    EXPECT_NE(wrong_key.error.find("`id`"), std::string::npos) << wrong_key.error;
    // Argument errors use the shell's invalid-argument texts, not err. codes, and none of these
    // calls creates the profile file.
    EXPECT_EQ(wrong_key.error.rfind("err.", 0), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
}

// ---------------------------------------------------------------------------------------------------------
// The profile list.

TEST_F(ProfileCommands, ObjectStorageProfilesStayInTheFileButAreNeitherListedNorSaved) {
    // The s3 profile is the newest of the three and sits between the other two in the file.
    write_file(file, Json::array({profile("r1", "rdp", "2024-01-01T00:00:00.000Z"),
                                  profile("s1", "s3", "2024-03-01T00:00:00.000Z"),
                                  profile("v1", "vnc", "2024-02-01T00:00:00.000Z")})
                         .dump());
    // The s3 profile is left out of the list although it is the newest; the rest come newest
    // first.
    EXPECT_EQ(ids_of(call("list_profiles").value), (std::vector<std::string>{"v1", "r1"}));

    const Reply saved = call("save_profile", {{"profile", profile("n1", "rdp", "2024-04-01T00:00:00.000Z")}});
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value["id"], "n1");
    EXPECT_EQ(saved.value.size(), 44u);
    // The new profile is appended after the s3 one, which the rewrite kept in place.
    EXPECT_EQ(ids_of(Json::parse(read_file(file))), (std::vector<std::string>{"r1", "s1", "v1", "n1"}));

    // Refused before validation: an s3 profile with no name still gets the object-storage text.
    const std::string before = read_file(file);
    // The object-storage check comes first: s2 has an empty name yet gets err.objectStorageMoved,
    // and "swift" is refused the same way.
    for (const Json& p : {profile("s2", "s3", "", ""), profile("w1", "swift")}) {
        const Reply refused = call("save_profile", {{"profile", p}});
        EXPECT_EQ(refused.error, "err.objectStorageMoved");
    }
    // A host of two spaces counts as missing. None of these three refusals changes the file's
    // bytes.
    const Reply invalid = call("save_profile", {{"profile", profile("r2", "rdp", "", "Desk", "  ")}});
    EXPECT_EQ(invalid.error, "err.hostRequired");
    EXPECT_EQ(read_file(file), before);
}

TEST_F(ProfileCommands, ListedNewestFirstInByteOrder) {
    // updatedAt is compared as bytes. "2024-06-01T12" sorts below the full timestamp it begins,
    // because it is a prefix. Equal stamps keep file order (tie-a before tie-b), and the empty
    // string sorts last.
    write_file(file,
               Json::array({profile("empty", "rdp", ""), profile("old", "rdp", "2023-12-31T23:59:59.999Z"),
                            profile("tie-a", "rdp", "2024-06-01T12:00:00.000Z"),
                            profile("new", "ssh", "2024-07-01T08:00:00.000Z"),
                            profile("tie-b", "vnc", "2024-06-01T12:00:00.000Z"),
                            profile("prefix", "rdp", "2024-06-01T12")})
                   .dump());
    EXPECT_EQ(ids_of(call("list_profiles").value),
              (std::vector<std::string>{"new", "tie-a", "tie-b", "prefix", "old", "empty"}));
    // Listing never writes.
    EXPECT_EQ(Json::parse(read_file(file)).size(), 6u);
    // The file keeps its compact one-line layout, which shows the listing did not rewrite it.
    EXPECT_EQ(read_file(file).find('\n'), std::string::npos);
}

TEST_F(ProfileCommands, SaveReplacesTheFirstProfileWithTheSameIdByteForByte) {
    Json twice_a = profile("dup", "rdp", "1", "first");
    Json twice_b = profile("dup", "rdp", "2", "second");
    // Two entries share the id "dup", with "other" between them.
    write_file(file, Json::array({twice_a, profile("other"), twice_b}).dump());

    // Only the first "dup" is replaced; the later one keeps the name "second".
    ASSERT_TRUE(call("save_profile", {{"profile", profile("dup", "rdp", "3", "replaced")}}).ok);
    // Ids that differ by letter case, a trailing space or a no-break space count as new and are
    // appended.
    for (const char* id : {"Dup", "dup ", "dup\u00a0"})
        ASSERT_TRUE(call("save_profile", {{"profile", profile(id, "rdp", "4", "appended")}}).ok) << id;

    const Json stored = Json::parse(read_file(file));
    EXPECT_EQ(ids_of(stored), (std::vector<std::string>{"dup", "other", "dup", "Dup", "dup ", "dup\u00a0"}));
    EXPECT_EQ(stored[0]["name"], "replaced");
    EXPECT_EQ(stored[2]["name"], "second");
    // Stored as received: nothing trimmed, updatedAt as the page sent it.
    EXPECT_EQ(stored[4]["id"], "dup ");
    EXPECT_EQ(stored[4]["updatedAt"], "4");
}

TEST_F(ProfileCommands, DeleteRemovesEveryProfileOfTheIdAndItsThreeItems) {
    // Two profiles have the id "gone", one of them s3, and the id has an item in each of the three
    // services.
    write_file(file, Json::array({profile("gone"), profile("kept"), profile("gone", "s3")}).dump());
    expect_null(call("save_password", {{"profileId", "gone"}, {"password", "pw"}}));
    expect_null(call("save_gateway_password", {{"profileId", "gone"}, {"password", "gw"}}));
    ASSERT_EQ(keychain->set(kObjectStorageService, "gone", "s3-secret").status, kc::Status::Success);
    expect_null(call("save_password", {{"profileId", "kept"}, {"password", "stays"}}));

    // Every "gone" profile is removed, the s3 one included, along with its items in all three
    // services. "kept" and its password stay.
    expect_null(call("delete_profile", {{"id", "gone"}}));
    EXPECT_EQ(ids_of(Json::parse(read_file(file))), (std::vector<std::string>{"kept"}));
    for (const auto& service : {kPasswordService, kGatewayService, kObjectStorageService})
        EXPECT_EQ(item_count(service, "gone"), 0) << service;
    EXPECT_EQ(call("load_password", {{"profileId", "kept"}}).value, "stays");
}

TEST_F(ProfileCommands, DeleteOfAnUnknownIdStillWritesTheFile) {
    // No file at all: the folder and a file holding "[]" are made, and the id's items still go.
    ASSERT_EQ(keychain->set(kPasswordService, "nobody", "pw").status, kc::Status::Success);
    // The id's password item goes even though no profile had that id.
    expect_null(call("delete_profile", {{"id", "nobody"}}));
    EXPECT_EQ(read_file(file), "[]");
    EXPECT_EQ(item_count(kPasswordService, "nobody"), 0);

    // A file in another layout comes back in the profile file's own.
    write_file(file, Json::array({profile("k1")}).dump());
    // Deleting an unknown id still rewrites the file. The match on "\n  {\n" shows the two-space
    // indented layout replacing the compact one.
    expect_null(call("delete_profile", {{"id", "unknown"}}));
    const std::string rewritten = read_file(file);
    EXPECT_NE(rewritten.find("\n  {\n"), std::string::npos) << rewritten.substr(0, 40);
    EXPECT_EQ(ids_of(Json::parse(rewritten)), (std::vector<std::string>{"k1"}));
}

TEST_F(ProfileCommands, DeleteWithAnIdUnfitForTheKeychainTouchesNoItem) {
    // An id with a space is removed from the file. Being unfit for the keychain, its item is left
    // as it was, and the delete still replies null.
    write_file(file, Json::array({profile("a b"), profile("k1")}).dump());
    ASSERT_EQ(keychain->set(kPasswordService, "a b", "left alone").status, kc::Status::Success);
    expect_null(call("delete_profile", {{"id", "a b"}}));
    EXPECT_EQ(ids_of(Json::parse(read_file(file))), (std::vector<std::string>{"k1"}));
    EXPECT_EQ(keychain->get(kPasswordService, "a b").bytes, "left alone");
}

TEST_F(ProfileCommands, UnreadableFileFailsEveryCommandAndDeletesNoItem) {
    // A folder at the file's path makes each of the three profile-list commands fail. The error is
    // the unreadable-file code, a \x1f separator, the path and ": ".
    fs::create_directories(file);  // a folder where the file should be
    // Password commands do not read the profile file, so this save succeeds in spite of the
    // folder.
    expect_null(call("save_password", {{"profileId", "p1"}, {"password", "pw"}}));
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, Json>>{{"list_profiles", Json::object()},
                                                   {"save_profile", {{"profile", profile("p1")}}},
                                                   {"delete_profile", {{"id", "p1"}}}}) {
        SCOPED_TRACE(command);
        const Reply r = call(command, args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind("err.profileFileUnreadable\x1f" + file.string() + ": ", 0), 0u) << r.error;
    }
    // The failed delete never reached the keychain: the password still loads and the folder is
    // still there.
    EXPECT_EQ(call("load_password", {{"profileId", "p1"}}).value, "pw");
    EXPECT_TRUE(fs::is_directory(file));
}

// ---------------------------------------------------------------------------------------------------------
// Without a Secret Service: a bus with nothing on it, and no bus at all. Saves and forgets report the
// keychain's failure, loads give null; none of them waits.

TEST_F(ProfileCommands, WithoutASecretServiceSavesAndForgetsFailAndLoadsAreNull) {
    // One case is a bus with nothing serving secrets on it. The other removes the bus variable and
    // points HOME and XDG_RUNTIME_DIR at an empty folder.
    auto bus_only = SecretServicePeer::start(SecretServicePeer::Kind::BusOnly);
    ASSERT_TRUE(bus_only) << bus_only.error();
    kc::testing::NoBusEnvironment no_bus;
    struct Case {
        const char* name;
        Env env;
        bool without_bus;
        std::string detail_words;
    };
    const Case cases[] = {
        {"bus without the service", (*bus_only)->environment(), false, "org.freedesktop.secrets"},
        {"no bus", {{"HOME", no_bus.home()}, {"XDG_RUNTIME_DIR", no_bus.home()}}, true, "D-Bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host, started with that case's environment.
        Host failing(home / "failing-errors.txt", c.env, c.without_bus);
        for (const char* command : {"save_password", "save_gateway_password"}) {
            const Reply r = failing.call(command, {{"profileId", "p1"}, {"password", "pw"}});
            EXPECT_FALSE(r.ok);
            // Each error starts with the keychain code and a \x1f separator. The detail then names
            // what was missing: the service's bus name, or D-Bus itself.
            EXPECT_EQ(r.error.rfind("err.keychain\x1f", 0), 0u) << r.error;
            EXPECT_NE(r.error.find(c.detail_words), std::string::npos) << r.error;
        }
        for (const char* command : {"forget_password", "forget_gateway_password"}) {
            const Reply r = failing.call(command, {{"profileId", "p1"}});
            EXPECT_EQ(r.error.rfind("err.keychain\x1f", 0), 0u) << r.error;
        }
        // Loads treat an unreachable keychain as nothing stored.
        for (const char* command : {"load_password", "load_gateway_password"}) {
            const Reply r = failing.call(command, {{"profileId", "p1"}});
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_TRUE(r.value.is_null());
        }
        // Keychain failures are ignored by delete_profile.
        const Reply deleted = failing.call("delete_profile", {{"id", "p1"}});
        EXPECT_TRUE(deleted.ok) << deleted.error;
    }
}

TEST_F(ProfileCommands, LockedKeyringGivesNullReadsAndRefusedWrites) {
    // A keyring of this test's own, which can be restarted locked.
    auto keyring = SecretServicePeer::start(SecretServicePeer::Kind::Keyring);
    ASSERT_TRUE(keyring) << keyring.error();
    {
        // The unlocked host ends with this block, before the keyring restarts locked.
        Host unlocked(home / "locked-errors.txt", (*keyring)->environment());
        expect_null(unlocked.call("save_password", {{"profileId", "p1"}, {"password", "stored before"}}));
    }
    ASSERT_TRUE((*keyring)->restart_locked());
    Host locked(home / "locked-errors.txt", (*keyring)->environment());
    // An existing item in a locked collection reads as null.
    expect_null(locked.call("load_password", {{"profileId", "p1"}}));
    const Reply save = locked.call("save_password", {{"profileId", "p1"}, {"password", "new"}});
    EXPECT_EQ(save.error.rfind("err.keychain\x1f", 0), 0u) << save.error;
    EXPECT_NE(save.error.find("locked"), std::string::npos) << save.error;
    // The locked item is still there: forgetting it is a failure, not "nothing to forget".
    const Reply forget = locked.call("forget_password", {{"profileId", "p1"}});
    // Forgetting the locked item fails with this exact text.
    EXPECT_EQ(forget.error, "err.keychain\x1fthe item is in a locked collection and was not deleted");
    // The gateway item never existed, so forgetting it succeeds even while the keyring is locked.
    expect_null(locked.call("forget_gateway_password", {{"profileId", "p1"}}));
}

// ---------------------------------------------------------------------------------------------------------
// No password in the profile file, a log or the error output.

TEST_F(ProfileCommands, PasswordsAppearNowhereButInTheirLoadReplies) {
    // The marker goes into every save, so any place it turns up besides the one load reply shows a
    // password leaking.
    const std::string marker = "Marker-7f3a9c-Kennwort";
    ASSERT_TRUE(call("save_profile", {{"profile", profile("m1")}}).ok);
    expect_null(call("save_password", {{"profileId", "m1"}, {"password", marker}}));
    expect_null(call("save_gateway_password", {{"profileId", "m1"}, {"password", marker + "-gw"}}));
    // Saves refused for a bad id or a trailing newline carry the marker too; their replies must
    // not echo it.
    call("save_password", {{"profileId", "m 1"}, {"password", marker}});
    call("save_password", {{"profileId", "m1"}, {"password", marker + "\n"}});
    ASSERT_TRUE(call("save_profile", {{"profile", profile("m2")}}).ok);
    ASSERT_TRUE(call("list_profiles").ok);
    EXPECT_EQ(call("load_password", {{"profileId", "m1"}}).value, marker);

    // A host whose keychain fails gets the marker too.
    kc::testing::NoBusEnvironment no_bus;
    // The failing host gets the marker as well, and its output and error file are searched like
    // the rest.
    Host failing(home / "failing-errors.txt", {{"XDG_RUNTIME_DIR", no_bus.home()}}, true);
    failing.call("save_password", {{"profileId", "m1"}, {"password", marker}});
    const std::string failing_output = failing.finish();
    const std::string output = host->finish();

    // The failing host's save was refused by the keychain, and its reply must still not contain
    // the password.
    EXPECT_EQ(failing_output.find(marker), std::string::npos);
    // The host's output holds the marker exactly once: in the reply of the one load.
    const auto first = output.find(marker);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(output.find(marker, first + 1), std::string::npos);
    // Every regular file under the home is searched, including the hosts' error files and the
    // profile file. The only exception is the keyring's own store, where the passwords belong.
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file() ||
            entry.path().string().find("/.local/share/keyrings") != std::string::npos)
            continue;
        EXPECT_EQ(read_file(entry.path()).find(marker), std::string::npos) << entry.path();
    }
    // The profile file exists, so the search above covered it.
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace velmora::shell
