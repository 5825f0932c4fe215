/*
 * Drives the command layer through invoke_handler on a test shell, and drives the argument readers
 * directly. The CommandLayer fixture registers the managed state for each test, so commands that
 * read PendingLink find it. Its dispatch helper sends a request from the "main" webview to the
 * dispatcher and checks how many replies the Recorded channel got. The reader tests skip the
 * shell: they build requests for the command name "cmd" with no reply channel, so every expected
 * error text names `cmd`.
 */
#include "shell/command_layer.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/shell/testing/test_shell.hpp"
#include "shell/app_run.hpp"
#include "shell/pending_link.hpp"
#include "shell/window_commands.hpp"

namespace velmora::shell {
namespace {

using platform::shell::ReplyChannel;
using platform::shell::testing::TestShell;

// Records each answer. `calls` proves the dispatcher answered exactly once. Both paths store into
// `value`, so a rejection's text compares like a resolved string, while `ok` tells the two apart.
struct Recorded final : ReplyChannel {
    int calls = 0;
    bool ok = false;
    Json value;
    void resolve(const Json& v) override {
        ++calls;
        ok = true;
        value = v;
    }
    void reject(const std::string& e) override {
        ++calls;
        ok = false;
        value = e;
    }
};

class CommandLayer : public ::testing::Test {
  protected:
    // Runs before any test body, because store_pending_link and the take_pending_link command both
    // reach PendingLink through shell_.state().
    CommandLayer() { register_managed_state(shell_.state()); }

    // Dispatches and returns the reply channel (nullptr when the command was not handled).
    std::shared_ptr<Recorded> dispatch(const std::string& command, Json args = Json::object(),
                                       bool webview_is_window = true) {
        auto reply = std::make_shared<Recorded>();
        Invoke request{command, std::move(args), "main", webview_is_window, reply};
        // An unknown name must leave the channel untouched. A handled one is checked right after
        // invoke_handler returns, so any command dispatched through this helper must have replied
        // by then.
        if (!invoke_handler(shell_, std::move(request))) {
            EXPECT_EQ(reply->calls, 0) << "a request that was not handled got a reply";
            return nullptr;
        }
        EXPECT_EQ(reply->calls, 1) << command << " must reply exactly once";
        return reply;
    }

    TestShell shell_;
};

TEST_F(CommandLayer, NamesAreComparedByteForByte) {
    store_pending_link(shell_.state().get<PendingLink>(), "kept");
    // Each name differs from a real command in one way: case, a leading or trailing blank, one
    // missing or extra character, or a hyphen for an underscore. Two more are the empty name and
    // list_profile; none of them may match.
    for (const char* name : {"Take_pending_link", "take_pending_link ", " take_pending_link", "take_pending_lin",
                             "take_pending_links", "TAKE_PENDING_LINK", "minimize-window", "", "list_profile"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dispatch(name), nullptr);
    }
    // Nothing was touched by the refused names.
    EXPECT_EQ(shell_.state().get<PendingLink>().id, "kept");
}

TEST_F(CommandLayer, EveryTableNameIsHandledAndUnique) {
    std::set<std::string_view> names;
    for (const auto& entry : command_table()) {
        // insert puts false in `.second` for a name already in the set, which marks a duplicate
        // entry.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        // Only start_vnc_session may carry the asynchronous flag.
        EXPECT_FALSE(entry.asynchronous && entry.name != "start_vnc_session") << entry.name;
    }
    for (const char* name : {"take_pending_link", "minimize_window", "minimize_terminal_window"}) {
        EXPECT_TRUE(names.count(name)) << name;
    }
}

TEST_F(CommandLayer, TakePendingLinkIgnoresExtraKeys) {
    store_pending_link(shell_.state().get<PendingLink>(), "abc");
    // The keys `id` and `profileId` are not read: the reply is the stored "abc", not "other".
    auto first = dispatch("take_pending_link", {{"id", "other"}, {"profileId", 1}});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ok);
    EXPECT_EQ(first->value, "abc");
    // Taking clears the link, so a second take with nothing stored resolves null.
    auto second = dispatch("take_pending_link");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value, nullptr);
}

TEST_F(CommandLayer, MinimizeTerminalWindowNeedsAWebviewWindow) {
    // With webview_is_window false, the calling page shares its window, so calling_webview_window
    // fails and the command rejects with that text.
    auto shared = dispatch("minimize_terminal_window", Json::object(), /*webview_is_window=*/false);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->ok);
    EXPECT_EQ(shared->value, "current webview is not a webview window");
    // minimize_window takes the calling window, which every request has.
    auto plain = dispatch("minimize_window", Json::object(), /*webview_is_window=*/false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->ok);
    EXPECT_EQ(plain->value, nullptr);
}

// The readers against the values the page could send.
struct ReaderCase {
    const char* name;
    Json args;
    const char* error;  // nullptr: reads
};

// No reply channel: the readers look only at the command name and the arguments.
Invoke request_for(const char* command, Json args) { return Invoke{command, std::move(args), "main", true, nullptr}; }

// Each case either reads back the value under `key` or fails with exactly its text.
template <typename Read, std::size_t N>
void expect_reads(const ReaderCase (&cases)[N], const char* key, Read read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = read(request_for("cmd", c.args), key);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        } else {
            ASSERT_TRUE(result) << result.error();
            // Only success cases reach this line, and in them the key is present. The read value,
            // turned back into JSON, must equal what was sent; for example, the byte vector {0,
            // 127, 255} must equal the JSON array {0, 127, 255}.
            EXPECT_EQ(Json(*result), c.args[key]);
        }
    }
}

TEST(ArgumentReaders, U16) {
    // Each message is the invalid-argument prefix naming the key and the command, then the reason.
    // 80.0 is refused as a floating point even though its value is whole, and "Columns" does not
    // satisfy the key "columns".
    const ReaderCase cases[] = {
        {"zero", {{"columns", 0}}, nullptr},
        {"largest", {{"columns", 65535}}, nullptr},
        {"extra keys", {{"columns", 80}, {"rows", "x"}, {"other", nullptr}}, nullptr},
        {"negative", {{"columns", -1}},
         "invalid args `columns` for command `cmd`: invalid value: integer `-1`, expected an integer from 0 to 65535"},
        {"too large", {{"columns", 70000}},
         "invalid args `columns` for command `cmd`: invalid value: integer `70000`, expected an integer from 0 to "
         "65535"},
        {"fraction", {{"columns", 1.5}},
         "invalid args `columns` for command `cmd`: invalid type: floating point `1.5`, expected an integer from 0 "
         "to 65535"},
        {"whole float", {{"columns", 80.0}},
         "invalid args `columns` for command `cmd`: invalid type: floating point `80.0`, expected an integer from 0 "
         "to 65535"},
        {"text", {{"columns", "80"}},
         "invalid args `columns` for command `cmd`: invalid type: string \"80\", expected an integer from 0 to "
         "65535"},
        {"null", {{"columns", nullptr}},
         "invalid args `columns` for command `cmd`: invalid type: null, expected an integer from 0 to 65535"},
        {"missing", {{"Columns", 80}},
         "invalid args `columns` for command `cmd`: command cmd missing required key columns"},
    };
    expect_reads(cases, "columns", read_u16_arg);
}

TEST(ArgumentReaders, Bytes) {
    // An element that is out of range or of the wrong type is reported by its own value. A string
    // or an object in place of the array is refused as a whole, as not "a sequence of bytes".
    const ReaderCase cases[] = {
        {"empty", {{"data", Json::array()}}, nullptr},
        {"full range", {{"data", {0, 127, 255}}}, nullptr},
        {"256", {{"data", {1, 256}}},
         "invalid args `data` for command `cmd`: invalid value: integer `256`, expected an integer from 0 to 255"},
        {"negative", {{"data", {-1}}},
         "invalid args `data` for command `cmd`: invalid value: integer `-1`, expected an integer from 0 to 255"},
        {"fraction", {{"data", {0.5}}},
         "invalid args `data` for command `cmd`: invalid type: floating point `0.5`, expected an integer from 0 to "
         "255"},
        {"text element", {{"data", {"a"}}},
         "invalid args `data` for command `cmd`: invalid type: string \"a\", expected an integer from 0 to 255"},
        {"a text", {{"data", "abc"}},
         "invalid args `data` for command `cmd`: invalid type: string \"abc\", expected a sequence of bytes"},
        {"an object", {{"data", {{"0", 1}}}},
         "invalid args `data` for command `cmd`: invalid type: map, expected a sequence of bytes"},
        {"missing", Json::object(), "invalid args `data` for command `cmd`: command cmd missing required key data"},
    };
    expect_reads(cases, "data", read_bytes_arg);
}

TEST(ArgumentReaders, Text) {
    // The empty string reads as a value, and a value under another key counts as missing.
    const ReaderCase cases[] = {
        {"text", {{"id", "abc"}}, nullptr},
        {"empty text", {{"id", ""}}, nullptr},
        {"number", {{"id", 5}}, "invalid args `id` for command `cmd`: invalid type: integer `5`, expected a string"},
        {"boolean", {{"id", true}},
         "invalid args `id` for command `cmd`: invalid type: boolean `true`, expected a string"},
        {"array", {{"id", {"a"}}}, "invalid args `id` for command `cmd`: invalid type: sequence, expected a string"},
        {"other key", {{"profileId", "abc"}},
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
    };
    expect_reads(cases, "id", read_text_arg);
}

}  // namespace
}  // namespace velmora::shell
