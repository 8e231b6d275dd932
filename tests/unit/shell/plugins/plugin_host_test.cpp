/*
 * Tests the plug-in host itself: which calls it lets through, on which thread a command runs, and
 * how its outcome becomes an answer. The access rules are asked before the command is looked up,
 * so a name that is not granted is refused in the same words whether or not it exists. A command
 * either returns its result or throws, or it takes a callback and answers later. Some tests
 * register the standard set of plug-ins, others small ones written in place whose functions check
 * how they are run.
 */
#include "shell/plugins/plugin_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "plugin_test_support.hpp"
#include "shell/plugins/door_slot.hpp"
#include "shell/plugins/standard_plugins.hpp"

namespace velquor::testing {
namespace {

using shell::plugins::Plugin;
using shell::plugins::PluginContext;
using shell::plugins::PluginResult;
using shell::plugins::RunOn;

TEST(PluginHost, RefusesWhatTheRulesDoNotGrantWithTheAclText) {
    PluginHostFixture f;
    shell::plugins::DoorSlot door;
    shell::plugins::StandardPlugins standard;
    standard.door = &door;
    shell::plugins::register_standard_plugins(f.host, standard);

    // The label `main` with a foreign origin, or the app's own origin with another label: either
    // mismatch alone is enough for a refusal.
    const auto remote = ipc::Caller::webview("main", "https://evil.example");
    const auto other_window = ipc::Caller::webview("helper", std::string(config::kAppSchemeOrigin));
    const auto lab = ipc::Caller::webview("main", "mivolab://localhost");
    // The first four rows ask for one command from four other callers. The rest ask as the main
    // window for commands that are not granted, for an unknown plug-in and for a name without a
    // `|`.
    struct Case {
        std::string name;
        ipc::Caller caller;
    } cases[] = {
        {"plugin:fs|read_text_file", remote},        {"plugin:fs|read_text_file", other_window},
        {"plugin:fs|read_text_file", lab},           {"plugin:fs|read_text_file", ipc::Caller::local()},
        {"plugin:dialog|message", main_window()},    {"plugin:dialog|confirm", main_window()},
        {"plugin:store|get", main_window()},         {"plugin:log|log", main_window()},
        {"plugin:shell|execute", main_window()},     {"plugin:window|close", main_window()},
        {"plugin:nosuch|thing", main_window()},      {"plugin:fs", main_window()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " from " + c.caller.window + " at " + c.caller.origin);
        EXPECT_EQ(f.error(c.name, R"({"path":"/tmp/x","message":"hi"})", c.caller),
                  "Command " + c.name + " not allowed by ACL");
    }
}

TEST(PluginHost, AllowedCommandsThatNoPluginOffersAreNotFound) {
    PluginHostFixture f;
    // The rules allow both names, so these calls get as far as the lookup and fail there, with a
    // text that differs from a refusal.
    EXPECT_EQ(f.error("plugin:menu|new"), "Command plugin:menu|new not found");
    EXPECT_EQ(f.error("plugin:tray|new"), "Command plugin:tray|new not found");
}

TEST(PluginHost, RefusesEverythingUntilTheRulesAreSet) {
    TestApp test;
    // Built by hand rather than by the fixture, whose host does let the main window through.
    shell::plugins::PluginHost host(test.app);
    // The command exists and would answer "never" if it ran, so the error below can come only from
    // the rules.
    host.add(Plugin{"path", {}, {{"join", RunOn::MainThread, [](PluginContext&, json::Object*) {
                                      return PluginResult(json::Value("never"));
                                  }}}});
    std::optional<ipc::Answer> answer;
    host.call("plugin:path|join", json::Value(json::Object{}), main_window(), [&](ipc::Answer a) { answer = a; });
    // The refusal has arrived by the time `call` returns; without an answer the test must stop
    // before the optional is read.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_error_text(*answer), "Command plugin:path|join not allowed by ACL");
}

// "image" is a plug-in name the rules allow that no real plug-in here uses.
TEST(PluginHost, RunsCommandsWhereTheyAskAndEncodesTheirAnswers) {
    PluginHostFixture f;
    const auto caller_thread = std::this_thread::get_id();
    f.host.add(Plugin{"image",
                      {},
                      {{"new", RunOn::MainThread,
                        [caller_thread](PluginContext& c, json::Object*) {
                            EXPECT_EQ(std::this_thread::get_id(), caller_thread);
                            EXPECT_EQ(c.command, "plugin:image|new");
                            return PluginResult(json::Value("main"));
                        }},
                       {"size", RunOn::BlockingPool,
                        [caller_thread](PluginContext&, json::Object* args) {
                            // Off the calling thread, yet `f.ok` still returns the result: 21 goes
                            // in and 42 comes out.
                            EXPECT_NE(std::this_thread::get_id(), caller_thread);
                            return PluginResult(json::Value(args->find("n")->as_u64() * 2));
                        }},
                       {"rgba", RunOn::BlockingPool,
                        [](PluginContext&, json::Object*) { return PluginResult(ipc::ByteBody{{0, 255, 7}}); }},
                       {"from_bytes", RunOn::BlockingPool, [](PluginContext&, json::Object*) -> PluginResult {
                            // The second argument carries the cause, whose text ends up in
                            // brackets after the message: `no picture (bad header)`.
                            throw Error("no picture", std::make_exception_ptr(std::runtime_error("bad header")));
                        }}}});

    EXPECT_EQ(f.ok("plugin:image|new"), json::Value("main"));
    EXPECT_EQ(f.ok("plugin:image|size", R"({"n":21})"), json::Value(42));
    ipc::Answer bytes = f.call("plugin:image|rgba");
    EXPECT_EQ(bytes.kind, ipc::Answer::Kind::Bytes);
    // The body begins with a zero byte, so the length 3 must be given or the expected string would
    // be empty.
    EXPECT_EQ(bytes.body, std::string("\0\xff\x07", 3));
    EXPECT_EQ(f.error("plugin:image|from_bytes"), "no picture (bad header)");
    // The function behind `size` reads `args` without a check; a bytes payload is answered with an
    // error instead of reaching it.
    ipc::Answer raw = f.call_with("plugin:image|size", ipc::RawPayload{{1, 2}});
    EXPECT_EQ(answer_error_text(raw), "command plugin:image|size expected a JSON object but the IPC call used a bytes payload");
}

// A command that answers later is answered once: by the outcome it gives,
// or by its throw before it gave one; whatever comes after changes nothing.
TEST(PluginHost, ACommandThatAnswersLaterIsAnsweredOnce) {
    PluginHostFixture f;
    shell::plugins::PluginAnswer kept;
    // Makes a command function for one of three modes: throw before any answer, answer twice and
    // then throw, or hand the callback to `kept` for the test to use after the function has
    // returned. `mode` is copied into the inner function, because that one outlives this call.
    auto later = [&kept](std::string mode) {
        return [&kept, mode](PluginContext&, json::Object*, shell::plugins::PluginAnswer answer) {
            if (mode == "throw") throw Error("refused at once");
            if (mode == "answer-then-throw") {
                answer([] { return PluginResult(json::Value("first")); });
                answer([] { return PluginResult(json::Value("second")); });
                throw Error("thrown after the answer");
            }
            kept = std::move(answer);
        };
    };
    Plugin image{"image", {}, {}};
    // Names the rules allow for the image plug-in.
    image.commands.push_back({"new", RunOn::MainThread, {}, later("throw")});
    // The third field, the function that returns its result directly, stays empty; the one that
    // takes a callback is the fourth.
    image.commands.push_back({"size", RunOn::MainThread, {}, later("answer-then-throw")});
    image.commands.push_back({"rgba", RunOn::MainThread, {}, later("keep")});
    f.host.add(std::move(image));

    std::vector<ipc::Answer> answers;
    // Collects answers in a list rather than in one variable, so a second answer would show up as
    // a size of 2.
    auto call = [&](const std::string& name) {
        answers.clear();
        f.host.call(name, json::Value(json::Object{}), main_window(), [&](ipc::Answer a) { answers.push_back(a); });
    };
    call("plugin:image|new");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answer_error_text(answers[0]), "refused at once");

    call("plugin:image|size");
    // The second answer and the throw after it are both dropped; the first answer stands.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, R"("first")");

    call("plugin:image|rgba");
    EXPECT_TRUE(answers.empty());
    // An outcome is handed over as a function, so a late failure is reported by throwing inside
    // it. It becomes an error answer just like a throw from the command itself.
    kept([]() -> PluginResult { throw Error("the desktop said no"); });
    kept([] { return PluginResult(json::Value("late")); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answer_error_text(answers[0]), "the desktop said no");
}

TEST(PluginHost, KeepsThePluginsAndTheirScriptsInRegistrationOrder) {
    PluginHostFixture f;
    shell::plugins::DoorSlot door;
    shell::plugins::StandardPlugins standard;
    standard.door = &door;
    shell::plugins::register_standard_plugins(f.host, standard);
    EXPECT_EQ(f.host.plugin_names(), (std::vector<std::string>{"single-instance", "fs", "resources", "dialog", "shell",
                                                               "store", "updater", "process", "sql", "image"}));
    auto scripts = f.host.scripts();
    // Ten plug-ins but two scripts, so a plug-in may come without one. `dialog` is registered
    // before `shell`, hence its script is first.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find("plugin:dialog|message"), std::string::npos);
    EXPECT_NE(scripts[0].find("plugin:dialog|confirm"), std::string::npos);
    EXPECT_NE(scripts[1].find("plugin:shell|open"), std::string::npos);
    // A name can be taken once: a second `fs` throws even though it brings no commands.
    EXPECT_THROW(f.host.add(Plugin{"fs", {}, {}}), std::logic_error);
}

}  // namespace
}  // namespace velquor::testing
