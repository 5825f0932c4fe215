/*
 * Tests run_page_command, which runs the shell's own page commands, against a PageEffects double
 * that records each effect as a line of text and answers dialogs and the primary-selection read at
 * once. Each case builds fresh effects and runs one command. A OnceReply sink catches the reply,
 * and the test then checks how many replies came, their ok flag and value, and the recorded
 * effects in order. Refused requests must get exactly one failing reply, with no effect recorded
 * except a focus attempt. The last test checks OnceReply by itself: the first answer wins,
 * dropping it unanswered rejects, and another thread may answer.
 */
#include "platform/shell/page_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/shell/once_reply.hpp"

namespace velmora::platform::shell {
namespace {

namespace pc = page_commands;

// Records every effect by name, with what it was given; every window may call every command unless told.
class RecordingEffects final : public PageEffects {
  public:
    // The default plug-in list holds only "dialog", so dialog commands are found; the refusal
    // cases pass an empty list to reach the not-found text for a dialog command.
    explicit RecordingEffects(std::vector<std::string> plugins = {"dialog"}) : plugins_(std::move(plugins)) {
        context_.product_name = "VelmoraRDP";
        context_.version = "0.6.3";
        // A single capability whose patterns are "main" and "vnc-*", with an empty command list
        // filled below; a label such as "mainx" matches neither pattern and is refused.
        context_.capabilities = {{{"main", "vnc-*"}, {}}};
        for (std::string_view name :
             {pc::kEventListen, pc::kEventUnlisten, pc::kEventEmit, pc::kWindowList, pc::kWindowFocus,
              pc::kWindowClose, pc::kWindowMinimize, pc::kWindowHide, pc::kWindowShow, pc::kWindowSetTitle,
              pc::kWindowSetSize, pc::kWebviewCreate, pc::kDialogOpen, pc::kDialogAsk, pc::kDialogMessage,
              pc::kAppName, pc::kAppVersion, pc::kClipboardReadPrimary}) {
            // Every listed command is allowed here, so a refusal in these tests comes from an
            // unknown name, a missing plug-in, a window outside the patterns, or bad arguments,
            // not from the command list.
            context_.capabilities[0].allowed_commands.emplace_back(std::string(name));
        }
    }

    const ShellContext& context() const override { return context_; }
    // Plug-in names match only exactly, as std::find compares whole strings.
    bool has_plugin(std::string_view name) const override {
        return std::find(plugins_.begin(), plugins_.end(), name) != plugins_.end();
    }
    // Returns the public label field, so a test can set the calling window before running a
    // command.
    const std::string& caller_label() const override { return label; }

    void listen(const std::string& event) override { done.push_back("listen " + event); }
    void unlisten(const std::string& event) override { done.push_back("unlisten " + event); }
    void emit(const std::string& event, std::string payload_json) override {
        done.push_back("emit " + event + " " + payload_json);
    }
    // A fixed list; the "list" case expects exactly this array as the reply value.
    std::vector<std::string> window_labels() override { return {"main", "vnc-a"}; }
    // The attempt is recorded before the check, which is why the refusal test lets "focus" lines
    // through; only "main" exists, so "gone" fails with "window gone not found".
    tl::expected<void, std::string> focus_window(std::string_view window) override {
        done.push_back("focus " + std::string(window));
        if (window != "main")
            return tl::unexpected(std::string("window ") + std::string(window) + " not found");
        return {};
    }
    tl::expected<void, std::string> create_window(const WindowSettings& s) override {
        // Flattens every setting into one line so a case can compare it as text. Unset minimums
        // print as 0, " centred" appears only when center is set, and " fixed" only when the
        // window is not resizable. For example, label-only settings give "create ssh-t index.html
        // VelmoraRDP 800x600 min 0x0".
        done.push_back("create " + s.label + " " + s.url + " " + s.title + " " + std::to_string(s.width) +
                       "x" + std::to_string(s.height) + " min " + std::to_string(s.min_width.value_or(0)) +
                       "x" + std::to_string(s.min_height.value_or(0)) + (s.center ? " centred" : "") +
                       (s.resizable ? "" : " fixed"));
        return {};
    }
    void close_caller() override { done.push_back("close"); }
    tl::expected<void, std::string> minimize_caller() override { return record("minimize"); }
    tl::expected<void, std::string> hide_caller() override { return record("hide"); }
    tl::expected<void, std::string> show_caller() override { return record("show"); }
    tl::expected<void, std::string> set_caller_title(const std::string& title) override {
        return record("title " + title);
    }
    tl::expected<void, std::string> set_caller_size(int width, int height) override {
        return record("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    // Answers at once with a fixed folder, so the reply value "/home/u" is in place before run
    // returns.
    void pick_folder(const std::string& title,
                     std::function<void(std::optional<std::string>)> answer) override {
        done.push_back("pick " + title);
        answer("/home/u");
    }
    void ask(const DialogText& text, std::function<void(bool)> answer) override {
        done.push_back("ask " + text.title + ": " + text.message + " (" + text.kind + ")");
        // Always answers yes, so the question case expects the value true.
        answer(true);
    }
    void message(const DialogText& text, std::function<void()> answer) override {
        done.push_back("message " + text.title + ": " + text.message);
        answer();
    }

    // Passes the primary field on as it is; the primary-selection test sets it to text, empty
    // text, no text, or a failure.
    void read_primary(std::function<void(PrimaryText)> answer) override {
        done.push_back("read primary");
        answer(primary);
    }

    std::string label = "main";
    std::vector<std::string> done;
    PrimaryText primary = std::optional<std::string>("PRIMARY-1");

  private:
    // Shared by the effects that return success: it records the line and reports no error.
    tl::expected<void, std::string> record(std::string what) {
        done.push_back(std::move(what));
        return {};
    }
    ShellContext context_;
    std::vector<std::string> plugins_;
};

// calls counts how often the sink ran, so each test can require exactly one reply.
struct Answer {
    int calls = 0;
    bool ok = false;
    Json value;
};

// The sink writes into the local answer by reference. Every RecordingEffects method answers
// synchronously, so the single reply has arrived by the time run_page_command returns.
Answer run(RecordingEffects& effects, const std::string& command, const Json& args) {
    Answer answer;
    run_page_command(effects, command, args, std::make_shared<OnceReply>([&](bool ok, const Json& value) {
                         ++answer.calls;
                         answer.ok = ok;
                         answer.value = value;
                     }));
    return answer;
}

// Covers valid arguments for each command. Worked cases: width 640.9 is cut to 640. Height 100000
// is still accepted. A web view given only a label, plus the unknown key "extra", takes the url
// "index.html", the product name as its title, and WindowSettings' 800x600.
TEST(PageCommands, ReadTheirArgumentsAndRunTheirEffect) {
    struct Case {
        const char* name;
        std::string_view command;
        Json args;
        Json value;                     // the reply value
        std::vector<std::string> done;  // the effects, in order
    } cases[] = {
        {"listen", pc::kEventListen, {{"event", "ssh-data"}}, nullptr, {"listen ssh-data"}},
        {"stop listening", pc::kEventUnlisten, {{"event", "ssh-data"}}, nullptr, {"unlisten ssh-data"}},
        {"emit with a payload",
         pc::kEventEmit,
         {{"event", "x"}, {"payload", {{"a", 1}}}},
         nullptr,
         {"emit x {\"a\":1}"}},
        {"emit without a payload", pc::kEventEmit, {{"event", "x"}}, nullptr, {"emit x null"}},
        {"list", pc::kWindowList, Json::object(), {"main", "vnc-a"}, {}},
        {"focus", pc::kWindowFocus, {{"label", "main"}}, nullptr, {"focus main"}},
        {"close", pc::kWindowClose, Json::object(), nullptr, {"close"}},
        {"minimize", pc::kWindowMinimize, Json::object(), nullptr, {"minimize"}},
        {"hide", pc::kWindowHide, Json::object(), nullptr, {"hide"}},
        {"show", pc::kWindowShow, Json::object(), nullptr, {"show"}},
        {"title", pc::kWindowSetTitle, {{"title", "T"}}, nullptr, {"title T"}},
        {"size at the limits",
         pc::kWindowSetSize,
         {{"width", 1}, {"height", 100000}},
         nullptr,
         {"size 1x100000"}},
        {"a fractional size is cut",
         pc::kWindowSetSize,
         {{"width", 640.9}, {"height", 480}},
         nullptr,
         {"size 640x480"}},
        {"a web view with its settings",
         pc::kWebviewCreate,
         {{"label", "vnc-a"},
          {"url", "/?vnc=a"},
          {"title", "A"},
          {"width", 1280},
          {"height", 820},
          {"minWidth", 700},
          {"minHeight", 500},
          {"center", true},
          {"resizable", false}},
         nullptr,
         {"create vnc-a /?vnc=a A 1280x820 min 700x500 centred fixed"}},
        {"a web view with the defaults",
         pc::kWebviewCreate,
         {{"label", "ssh-t"}, {"extra", 1}},
         nullptr,
         {"create ssh-t index.html VelmoraRDP 800x600 min 0x0"}},
        {"the folder picker",
         pc::kDialogOpen,
         {{"directory", true}, {"title", "Choose"}},
         "/home/u",
         {"pick Choose"}},
        {"the question",
         pc::kDialogAsk,
         {{"message", "Really?"}, {"kind", "warning"}},
         true,
         {"ask VelmoraRDP: Really? (warning)"}},
        {"a message", pc::kDialogMessage, {{"message", "Hi"}, {"title", "T"}}, nullptr, {"message T: Hi"}},
        {"the name", pc::kAppName, Json::object(), "VelmoraRDP", {}},
        {"the version", pc::kAppVersion, Json::object(), "0.6.3", {}},
    };
    // Fresh effects for every case, so done starts empty and the comparison sees only this
    // command's effects.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEffects effects;
        Answer answer = run(effects, std::string(c.command), c.args);
        EXPECT_EQ(answer.calls, 1);
        // Streams the reply value on failure, so an unexpected rejection shows its error text.
        EXPECT_TRUE(answer.ok) << answer.value;
        EXPECT_EQ(answer.value, c.value);
        EXPECT_EQ(effects.done, c.done);
    }
}

// Covers refusals. "Window.list" shows that names are compared byte for byte. A zero width, a
// height of 100001, a width given as text, and a minimum of 0.5 are all rejected as not a positive
// number. The picker accepts only a single folder.
TEST(PageCommands, RefuseWhatTheShippedShellRefusesBeforeAnyEffect) {
    struct Case {
        const char* name;
        std::string label;
        std::vector<std::string> plugins;
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"an unknown name", "main", {"dialog"}, "window.fly", {}, "command window.fly not found"},
        {"a name in another case", "main", {"dialog"}, "Window.list", {}, "command Window.list not found"},
        {"a dialog without the dialog plug-in",
         "main",
         {},
         "dialog.ask",
         {{"message", "m"}},
         "command dialog.ask not found"},
        {"a window outside every pattern",
         "mainx",
         {"dialog"},
         "window.list",
         {},
         "shell command window.list not allowed in window mainx"},
        {"listen without an event",
         "main",
         {"dialog"},
         "event.listen",
         Json::object(),
         "invalid argument event of event.listen: missing"},
        {"stop listening to a number",
         "main",
         {"dialog"},
         "event.unlisten",
         {{"event", 3}},
         "invalid argument event of event.unlisten: must be a text"},
        {"emit without an event",
         "main",
         {"dialog"},
         "event.emit",
         {{"payload", 1}},
         "invalid argument event of event.emit: missing"},
        {"focus without a label",
         "main",
         {"dialog"},
         "window.focus",
         {{"label", nullptr}},
         "invalid argument label of window.focus: missing"},
        {"focus of a window that is not there",
         "main",
         {"dialog"},
         "window.focus",
         {{"label", "gone"}},
         "window gone not found"},
        {"a title that is not a text",
         "main",
         {"dialog"},
         "window.set_title",
         {{"title", true}},
         "invalid argument title of window.set_title: must be a text"},
        {"a size of zero",
         "main",
         {"dialog"},
         "window.set_size",
         {{"width", 0}, {"height", 10}},
         "invalid argument width of window.set_size: must be a positive number"},
        {"a size above the limit",
         "main",
         {"dialog"},
         "window.set_size",
         {{"width", 10}, {"height", 100001}},
         "invalid argument height of window.set_size: must be a positive number"},
        {"a size given as text",
         "main",
         {"dialog"},
         "window.set_size",
         {{"width", "10"}, {"height", 10}},
         "invalid argument width of window.set_size: must be a positive number"},
        {"a size without its height",
         "main",
         {"dialog"},
         "window.set_size",
         {{"width", 10}},
         "invalid argument height of window.set_size: missing"},
        {"a web view without a label",
         "main",
         {"dialog"},
         "webview.create",
         {{"url", "/"}},
         "invalid argument label of webview.create: missing"},
        {"a web view of negative width",
         "main",
         {"dialog"},
         "webview.create",
         {{"label", "vnc-a"}, {"width", -1}},
         "invalid argument width of webview.create: must be a positive number"},
        {"a web view too small to have a minimum",
         "main",
         {"dialog"},
         "webview.create",
         {{"label", "vnc-a"}, {"minHeight", 0.5}},
         "invalid argument minHeight of webview.create: must be a positive number"},
        {"a file picker",
         "main",
         {"dialog"},
         "dialog.open",
         {{"directory", false}},
         "the shell's picker chooses one folder only"},
        {"a picker of several folders",
         "main",
         {"dialog"},
         "dialog.open",
         {{"directory", true}, {"multiple", true}},
         "the shell's picker chooses one folder only"},
        {"a question without a message",
         "main",
         {"dialog"},
         "dialog.ask",
         {{"title", "t"}},
         "invalid argument message of dialog.ask: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plug-ins and the calling label come from the case, so one loop covers the not-found,
        // not-allowed and invalid-argument paths.
        RecordingEffects effects(c.plugins);
        effects.label = c.label;
        Answer answer = run(effects, c.command, c.args);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
        // rfind with position 0 tests for the prefix "focus"; only the failed focus of a missing
        // window may have left a line.
        for (const auto& done : effects.done) EXPECT_EQ(done.rfind("focus", 0), 0u) << done;
    }
}

// Text, including empty text and text with blanks, comes back unchanged; no text resolves to null;
// a shell failure rejects with its reason.
TEST(PageCommands, ThePrimarySelectionIsItsTextNullWithoutTextOrTheShellsReason) {
    struct Case {
        const char* name;
        PageEffects::PrimaryText primary;
        bool ok;
        Json value;
    } cases[] = {
        {"text, blanks and all", std::optional<std::string>("PRIMARY- a\nb "), true, "PRIMARY- a\nb "},
        {"an empty selection is text", std::optional<std::string>(""), true, ""},
        {"no text", std::optional<std::string>(), true, nullptr},
        {"a shell without one", tl::unexpected(std::string("not here")), false, "not here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEffects effects;
        // Replaces the default "PRIMARY-1" before the command runs.
        effects.primary = c.primary;
        Answer answer = run(effects, std::string(pc::kClipboardReadPrimary), Json::object());
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
        // The selection is read exactly once, whatever the outcome.
        EXPECT_EQ(effects.done, std::vector<std::string>{"read primary"});
    }
}

// Each block leaves exactly one entry in seen, so the order of entries matches the order of the
// blocks.
TEST(OnceReply, TakesTheFirstAnswerAndAnswersADroppedRequest) {
    std::vector<std::pair<bool, Json>> seen;
    auto sink = [&](bool ok, const Json& value) { seen.emplace_back(ok, value); };
    {
        OnceReply reply(sink);
        // resolve(1) takes effect; the reject and the second resolve that follow are ignored and
        // add nothing to seen.
        reply.resolve(1);
        reply.reject("late");
        reply.resolve(2);
    }
    { OnceReply dropped(sink); }
    {
        // The thread holds its own copy of the shared pointer; joining before the asserts makes
        // its rejection visible in seen.
        auto from_thread = std::make_shared<OnceReply>(sink);
        std::thread([from_thread]() mutable { from_thread->reject("err.x"); }).join();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(true, Json(1)));
    // Destroying a OnceReply that never answered rejects it with this fixed text.
    EXPECT_EQ(seen[1], std::make_pair(false, Json("the request was dropped without a reply")));
    EXPECT_EQ(seen[2], std::make_pair(false, Json("err.x")));
}

}  // namespace
}  // namespace velmora::platform::shell
