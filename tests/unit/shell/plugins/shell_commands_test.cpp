// The shell's smaller command sets: events, paths, the app's identity,
// opening links, process control.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "fixtures/eventually.hpp"
#include "plugin_test_support.hpp"
#include "shell/plugins/app_plugin.hpp"
#include "shell/plugins/event_plugin.hpp"
#include "shell/plugins/path_plugin.hpp"
#include "shell/plugins/process_plugin.hpp"
#include "shell/plugins/shell_plugin.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Registers three listeners, removes one, then emits, reading the shared EventListeners and the
// test app's sink directly to see what each command did.
TEST(EventPlugin, ListenersGetOnlyTheirEventAndStopOnUnlisten) {
    PluginHostFixture f;
    auto listeners = std::make_shared<shell::plugins::EventListeners>();
    f.host.add(shell::plugins::event_plugin(listeners, "main"));

    // The answer to listen is the listener's id. It is kept as a JSON value and spliced back into
    // the unlisten call below.
    json::Value a = f.ok("plugin:event|listen", R"({"event":"ai:chunk","handler":4})");
    f.ok("plugin:event|listen", R"({"event":"ai:chunk","handler":9})");
    f.ok("plugin:event|listen", R"({"event":"ai:done","handler":5})");
    // Handlers come back in the order they were registered, without handler 5, which listens to
    // ai:done.
    EXPECT_EQ(listeners->handlers_for("ai:chunk"), (std::vector<std::uint64_t>{4, 9}));
    // Two listeners share this event, so the id decides which one goes: the first is removed and 9
    // stays.
    f.ok("plugin:event|unlisten", R"({"event":"ai:chunk","eventId":)" + json::write(a) + "}");
    EXPECT_EQ(listeners->handlers_for("ai:chunk"), (std::vector<std::uint64_t>{9}));

    f.ok("plugin:event|emit", R"({"event":"page:hello","payload":{"n":1}})");
    f.ok("plugin:event|emit_to", R"({"target":"main","event":"page:to-main"})");
    // A target may be a plain label, as above, or an object with a label. The plug-in was made for
    // "main", so this event is answered without an error but does not reach the sink, which leaves
    // two events to find.
    f.ok("plugin:event|emit_to", R"({"target":{"kind":"WebviewWindow","label":"other"},"event":"page:to-other"})");
    auto sent = f.test.sink->events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(std::string("page:hello"), std::string(R"({"n":1})")));
    // An event emitted without a payload is delivered with the JSON text null.
    EXPECT_EQ(sent[1], std::make_pair(std::string("page:to-main"), std::string("null")));

    // The space and the "!" are what break the name rule here.
    EXPECT_EQ(f.error("plugin:event|emit", R"({"event":"bad name!"})"),
              "invalid args `event` for command `plugin:event|emit`: an event name holds only letters, digits, \"-\", "
              "\"/\", \":\" and \"_\"");
}

TEST(PathPlugin, WorksOnPathTextsAndNamesTheAppsFolders) {
    PluginHostFixture f;
    f.host.add(shell::plugins::path_plugin());
    // Each row holds the command without its plug-in prefix, its arguments, and the answer as JSON
    // text, so string answers keep their quotes. In the first join, "/a", "b/", "../c" and "d.txt"
    // give /a/b/../c/d.txt, which is then reduced to /a/c/d.txt; in the second, the later absolute
    // path replaces what came before it.
    struct Case {
        const char* command;
        const char* args;
        const char* answer;
    } cases[] = {
        {"basename", R"({"path":"/a/b/c.txt"})", R"("c.txt")"},
        {"basename", R"({"path":"/a/b/c.txt","ext":".txt"})", R"("c")"},
        {"basename", R"({"path":"/a/b/"})", R"("b")"},
        {"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
        {"dirname", R"({"path":"/a"})", R"("/")"},
        {"extname", R"({"path":"/a/b.tar.gz"})", R"("gz")"},
        {"extname", R"({"path":"/a/b"})", R"("")"},
        {"is_absolute", R"({"path":"a/b"})", "false"},
        {"is_absolute", R"({"path":"/a"})", "true"},
        {"join", R"({"paths":["/a","b/","../c","d.txt"]})", R"("/a/c/d.txt")"},
        {"join", R"({"paths":["/a","/b"]})", R"("/b")"},
        {"normalize", R"({"path":"/a/./b//c/../d/"})", R"("/a/b/d")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(json::write(f.ok(std::string("plugin:path|") + c.command, c.args)), c.answer);
    }
    // The expected path is built from the fixture's own data folder, since the test app's location
    // differs from the fixed texts in the table.
    EXPECT_EQ(f.ok("plugin:path|resolve_directory", R"({"directory":"AppData","path":"notes/a.txt"})"),
              json::Value((f.data_dir() / "notes" / "a.txt").string()));
    // Without a path argument the answer is the folder itself.
    EXPECT_EQ(f.ok("plugin:path|resolve_directory", R"({"directory":"AppLog"})"),
              json::Value(f.test.app.folders().log_dir.string()));
    // Joining an absolute path to a folder with std::filesystem drops the folder, so "/etc" would
    // leave AppData. It is refused before that can happen.
    EXPECT_EQ(f.error("plugin:path|resolve_directory", R"({"directory":"AppData","path":"/etc"})"),
              "invalid args `path` for command `plugin:path|resolve_directory`: expected a relative path");
    EXPECT_EQ(f.error("plugin:path|resolve_directory", R"({"directory":"Secrets"})"),
              "invalid args `directory` for command `plugin:path|resolve_directory`: unknown folder `Secrets`");
    // A wrong type is reported with the value that was given, not converted to text.
    EXPECT_EQ(f.error("plugin:path|dirname", R"({"path":5})"),
              "invalid args `path` for command `plugin:path|dirname`: invalid type: integer `5`, expected a string");
}

TEST(AppPlugin, AnswersTheAppsIdentity) {
    PluginHostFixture f;
    // The last field is an empty optional, and bundle_type below then answers an empty value
    // instead of an error.
    f.host.add(shell::plugins::app_plugin({"app.velquor.desk", "Velquor", "1.0.10", "0.1.0", std::nullopt}));
    EXPECT_EQ(f.ok("plugin:app|identifier"), json::Value("app.velquor.desk"));
    EXPECT_EQ(f.ok("plugin:app|name"), json::Value("Velquor"));
    EXPECT_EQ(f.ok("plugin:app|version"), json::Value("1.0.10"));
    EXPECT_EQ(f.ok("plugin:app|shell_version"), json::Value("0.1.0"));
    EXPECT_EQ(f.ok("plugin:app|bundle_type"), json::Value());
}

// The opener gets the address as one argument, whatever it holds; only web,
// mail and telephone addresses get that far.
TEST(ShellPlugin, OpenHandsAllowedAddressesToTheOpenerAsOneArgument) {
    PluginHostFixture f;
    TempDir bin;
    // The script stands in for the desktop's opener. It writes its first argument and its argument
    // count, parted by "|", to a file named after itself, which gives opener.out in the same
    // folder.
    const fs::path opener = bin / "opener";
    // Written aside and renamed, so the result file appears whole.
    write_file(opener, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > \"$0.part\" && mv \"$0.part\" \"$0.out\"\n");
    ::chmod(opener.c_str(), 0755);
    f.host.add(shell::plugins::shell_plugin({opener.string()}));

    // The address holds characters a command shell would act on: ";", "&", quotes and a "$(...)"
    // substitution. Passed through a shell, it would be split or run instead of arriving
    // unchanged.
    const std::string address = "https://example.test/a?q=1;b=$(touch /tmp/x)&c='d'";
    f.ok("plugin:shell|open", R"({"path":)" + json::write(json::Value(address)) + "}");
    (void)velquor::testing::eventually([&] { return fs::exists(bin / "opener.out"); }, 5s, 50ms);
    // The result of the wait is dropped, because a file that never came is noticed here. The "|1"
    // at the end proves that the opener got a single argument.
    EXPECT_EQ(read_file(bin / "opener.out"), address + "|1");

    for (const char* refused : {"/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://x.test"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(f.error("plugin:shell|open", R"({"path":)" + json::write(json::Value(refused)) + "}"),
                  "the open target does not match ^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    }
    // The address itself would pass; naming a program to open it with is enough for a refusal.
    EXPECT_EQ(f.error("plugin:shell|open", R"({"path":"https://x.test","with":"firefox"})"),
              "opening with a chosen program is not allowed");
}

// Stands in for the window and process control behind the plug-in. It notes the calls as texts in
// the order they arrive, so a test can compare the whole sequence at once, and nothing really
// exits.
struct RecordingDoor : shell::plugins::DoorControl {
    std::vector<std::string> calls;
    bool window = true;
    bool fail_unminimize = false;
    bool has_window(std::string_view) const override { return window; }
    void unminimize(std::string_view label) override {
        // Noted before the throw, so an attempt that fails still shows in the list.
        calls.push_back("unminimize " + std::string(label));
        if (fail_unminimize) throw Error("cannot");
    }
    void set_focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
    void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    void request_restart() override { calls.push_back("restart"); }
};

TEST(ProcessPlugin, ExitAndRestartGoToTheDoor) {
    PluginHostFixture f;
    RecordingDoor door;
    f.host.add(shell::plugins::process_plugin(door));
    f.ok("plugin:process|exit", R"({"code":3})");
    f.ok("plugin:process|exit");
    f.ok("plugin:process|restart");
    // The second call gave no code, which counts as 0.
    EXPECT_EQ(door.calls, (std::vector<std::string>{"exit 3", "exit 0", "restart"}));
    // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0 and report success,
    // so it has to be refused instead of shortened.
    EXPECT_EQ(f.error("plugin:process|exit", R"({"code":4294967296})"),
              "invalid args `code` for command `plugin:process|exit`: expected a 32-bit exit code");
}

}  // namespace
}  // namespace velquor::testing
