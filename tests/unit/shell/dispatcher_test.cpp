// The dispatcher over a test-only table that has one command per argument
// kind, plus state ordering, failures, raw bytes, callers and registration.
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <stdexcept>

#include "runtime/sleep.hpp"
#include "shell/dispatch_texts.hpp"
#include "fixtures/test_app.hpp"
#include "util/json/reader.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::shell::param;
using ipc::Answer;
using shell::ArgKind;
using shell::CommandDecl;

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
// The field order here fixes both the output order and the meaning of an array: {"y":2,"x":1} is
// echoed as {"x":1,"y":2}, and [1,2] reads as x=1, y=2. The name is what shows up in "expected
// struct Point".
constexpr auto json_record(json::Tag<Point>) {
    return json::record("Point", json::field("x", &Point::x), json::field("y", &Point::y));
}

// Shared state for the state tests. hits grows with each state_first call, which shows that
// separate calls reach the same object.
struct Counter {
    int hits = 0;
};
// Never managed by the app; it only serves as a state type that disagrees with Counter at
// registration.
struct OtherState {};

constexpr auto Sync = shell::CommandMode::Sync;
constexpr auto Async = shell::CommandMode::Async;

// A body passed to add must fit its row here in parameter count, source, kind and mode. Parameter
// order matters as well, because parameters are resolved from left to right: state_first and
// arg_first differ in that order so that a call with two problems shows which one is reported.
// no_body is declared but gets no body from the fixture.
constexpr CommandDecl kTable[] = {
    {"echo_text", Sync, {text("value")}},
    {"echo_optional_text", Sync, {optional_text("value")}},
    {"echo_signed", Sync, {signed_int("value")}},
    {"echo_unsigned", Sync, {unsigned_int("value")}},
    {"echo_flag", Sync, {optional_flag("value")}},
    {"echo_json", Sync, {json_value("value")}},
    {"echo_list", Sync, {list_of("value", ArgKind::Text)}},
    {"echo_map", Sync, {map_of("value", ArgKind::Text)}},
    {"echo_record", Sync, {record("value", "Point")}},
    {"two_texts", Sync, {text("first"), text("second")}},
    {"state_first", Sync, {state("counter"), text("value")}},
    {"arg_first", Async, {text("value"), state("counter")}},
    {"async_echo", Async, {app(), text("value")}},
    {"async_slow", Async, {}},
    {"face_bytes", Async, {}},
    {"fails", Sync, {}},
    {"no_body", Sync, {}},
};

class DispatcherTest : public ::testing::Test {
protected:
    // Registers a body for each row except no_body. Most bodies return their argument unchanged,
    // so an answer shows how the value was decoded and encoded again. The policy admits one window
    // label together with one origin.
    DispatcherTest() : dispatcher(t.app, kTable, ipc::AccessPolicy{"main", {"http://app.localhost"}}) {
        dispatcher.add("echo_text", [](std::string v) { return v; });
        dispatcher.add("echo_optional_text", [](std::optional<std::string> v) { return v; });
        dispatcher.add("echo_signed", [](std::int64_t v) { return v; });
        dispatcher.add("echo_unsigned", [](std::uint64_t v) { return v; });
        dispatcher.add("echo_flag", [](std::optional<bool> v) { return v; });
        dispatcher.add("echo_json", [](json::Value v) { return v; });
        dispatcher.add("echo_list", [](std::vector<std::string> v) { return v; });
        dispatcher.add("echo_map", [](std::map<std::string, std::string> v) { return v; });
        dispatcher.add("echo_record", [](Point p) { return p; });
        // A text parameter may be taken by value or by const reference; this body uses both forms
        // in one signature.
        dispatcher.add("two_texts", [](std::string a, const std::string& b) { return a + b; });
        dispatcher.add("state_first", [](std::shared_ptr<Counter> c, std::string) { return ++c->hits; });
        dispatcher.add("arg_first", [](std::string v, std::shared_ptr<Counter>) -> runtime::Task<std::string> {
            co_return v;
        });
        // v is a reference that is read after the sleep, so the decoded argument has to stay alive
        // until the task ends, not just until the body first suspends.
        dispatcher.add("async_echo", [](shell::AppHandle, const std::string& v) -> runtime::Task<std::string> {
            co_await runtime::sleep(1ms);
            co_return v;
        });
        // 300ms leaves ample time for a synchronous command to be answered while this one is still
        // pending.
        dispatcher.add("async_slow", []() -> runtime::Task<> { co_await runtime::sleep(300ms); });
        // A zero byte and 0xff would suffer if the body were handled as a C string or as UTF-8
        // text.
        dispatcher.add("face_bytes", [] { return ipc::ByteBody{{0x00, 0xff, 'A'}}; });
        // The bool return type is needed because a body that only throws would deduce void. The
        // nested exception is the cause, and the answer joins both texts as "The download failed
        // (disk full)".
        dispatcher.add("fails", []() -> bool {
            throw Error("The download failed", std::make_exception_ptr(std::runtime_error("disk full")));
        });
    }

    // Gives an empty optional when the dispatcher does not take the name, which differs from an
    // answer that carries an error. The default local caller is let through although it names no
    // window or origin, so only the access test passes a caller.
    std::optional<ipc::Answer> call(std::string name, ipc::CallArgs args,
                               ipc::Caller caller = ipc::Caller::local()) {
        return velquor::testing::call_command(dispatcher, std::move(name), std::move(args), std::move(caller));
    }
    std::optional<ipc::Answer> call_json(std::string name, std::string_view args_json) {
        return velquor::testing::call_command_json(dispatcher, std::move(name), args_json);
    }

    // Must stay above dispatcher: members are built in declaration order and the dispatcher is
    // constructed from t.app. Destruction runs in reverse, so the dispatcher goes first.
    velquor::testing::TestApp t;
    shell::Dispatcher dispatcher;
};

std::string error_text(const ipc::Answer& a) { return velquor::testing::answer_error_text(a); }

struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* expected;  // JSON text when ok, the error text otherwise
};

TEST_F(DispatcherTest, ArgumentKindsAcceptAndRefuseAsTheirKind) {
    // The rows pin the edges of each kind. Unknown keys are ignored, key names are case-sensitive,
    // and an array in place of the argument object counts as a missing key. An optional value
    // reads as null when it is absent, null, or the whole argument object is null, but a wrong
    // type is still refused. json_value accepts null yet still needs its key.
    const Case cases[] = {
        {"echo_text", R"({"value":"hi"})", true, R"("hi")"},
        {"echo_text", R"({"value":"hi","extra":[1,2]})", true, R"("hi")"},
        {"echo_text", R"({"value":5})", false,
         "invalid args `value` for command `echo_text`: invalid type: integer `5`, expected a string"},
        {"echo_text", R"({"value":null})", false,
         "invalid args `value` for command `echo_text`: invalid type: null, expected a string"},
        {"echo_text", R"({})", false,
         "invalid args `value` for command `echo_text`: command echo_text missing required key value"},
        {"echo_text", R"(["hi"])", false,
         "invalid args `value` for command `echo_text`: command echo_text missing required key value"},
        {"echo_text", R"({"Value":"hi"})", false,
         "invalid args `value` for command `echo_text`: command echo_text missing required key value"},
        {"echo_optional_text", R"({})", true, "null"},
        {"echo_optional_text", R"({"value":null})", true, "null"},
        {"echo_optional_text", R"(null)", true, "null"},
        {"echo_optional_text", R"({"value":"x"})", true, R"("x")"},
        {"echo_optional_text", R"({"value":1})", false,
         "invalid args `value` for command `echo_optional_text`: invalid type: integer `1`, expected a string"},
        {"echo_signed", R"({"value":12})", true, "12"},
        {"echo_signed", R"({"value":-9223372036854775808})", true, "-9223372036854775808"},
        {"echo_signed", R"({"value":12.0})", false,
         "invalid args `value` for command `echo_signed`: invalid type: floating point `12.0`, expected i64"},
        {"echo_signed", R"({"value":"12"})", false,
         "invalid args `value` for command `echo_signed`: invalid type: string \"12\", expected i64"},
        {"echo_signed", R"({"value":9223372036854775808})", false,
         "invalid args `value` for command `echo_signed`: invalid value: integer `9223372036854775808`, expected i64"},
        {"echo_unsigned", R"({"value":18446744073709551615})", true, "18446744073709551615"},
        {"echo_unsigned", R"({"value":-1})", false,
         "invalid args `value` for command `echo_unsigned`: invalid value: integer `-1`, expected u64"},
        {"echo_unsigned", R"({"value":1.5})", false,
         "invalid args `value` for command `echo_unsigned`: invalid type: floating point `1.5`, expected u64"},
        {"echo_flag", R"({})", true, "null"},
        {"echo_flag", R"({"value":null})", true, "null"},
        {"echo_flag", R"({"value":false})", true, "false"},
        {"echo_flag", R"({"value":"true"})", false,
         "invalid args `value` for command `echo_flag`: invalid type: string \"true\", expected a boolean"},
        {"echo_json", R"({"value":null})", true, "null"},
        {"echo_json", R"({"value":{"b":[1,2.5],"a":"x"}})", true, R"({"b":[1,2.5],"a":"x"})"},
        {"echo_json", R"({})", false,
         "invalid args `value` for command `echo_json`: command echo_json missing required key value"},
        {"echo_list", R"({"value":["a","b"]})", true, R"(["a","b"])"},
        {"echo_list", R"({"value":[]})", true, "[]"},
        {"echo_list", R"({"value":[1]})", false,
         "invalid args `value` for command `echo_list`: invalid type: integer `1`, expected a string"},
        {"echo_list", R"({"value":null})", false,
         "invalid args `value` for command `echo_list`: invalid type: null, expected a sequence"},
        {"echo_map", R"({"value":{}})", true, "{}"},
        {"echo_map", R"({"value":{"a":"1"}})", true, R"({"a":"1"})"},
        {"echo_map", R"({"value":{"a":1}})", false,
         "invalid args `value` for command `echo_map`: invalid type: integer `1`, expected a string"},
        {"echo_record", R"({"value":{"y":2,"x":1}})", true, R"({"x":1,"y":2})"},
        {"echo_record", R"({"value":[1,2]})", true, R"({"x":1,"y":2})"},
        {"echo_record", R"({"value":{"x":1}})", false,
         "invalid args `value` for command `echo_record`: missing field `y`"},
        {"echo_record", R"({"value":5})", false,
         "invalid args `value` for command `echo_record`: invalid type: integer `5`, expected struct Point"},
        // The first failing parameter ends the call.
        {"two_texts", R"({"first":"a","second":"b"})", true, R"("ab")"},
        {"two_texts", R"({})", false,
         "invalid args `first` for command `two_texts`: command two_texts missing required key first"},
        {"two_texts", R"({"first":1,"second":2})", false,
         "invalid args `first` for command `two_texts`: invalid type: integer `1`, expected a string"},
        {"two_texts", R"({"first":"a","second":2})", false,
         "invalid args `second` for command `two_texts`: invalid type: integer `2`, expected a string"},
        // Asynchronous commands answer the same texts from their task.
        {"async_echo", R"({"value":"late"})", true, R"("late")"},
        {"async_echo", R"({"value":5})", false,
         "invalid args `value` for command `async_echo`: invalid type: integer `5`, expected a string"},
        // A body's failure is answered with its text.
        {"fails", R"({})", false, "The download failed (disk full)"},
    };
    // Integers show two kinds of refusal. 12.0 is an invalid type for i64 even though it is whole,
    // while 9223372036854775808 is an integer one past the i64 maximum and so an invalid value.
    // The u64 row goes up to 18446744073709551615, its maximum, and -1 is again an invalid value.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto answer = call_json(c.command, c.args);
        // An empty optional would mean the command was not taken at all, so stop before
        // dereferencing it.
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->ok(), c.ok) << answer->body;
        // A successful body is compared as JSON text, so spacing and key order count too; that is
        // how {"b":...,"a":...} is shown to keep its order.
        if (c.ok) EXPECT_EQ(answer->body, c.expected);
        else EXPECT_EQ(error_text(*answer), c.expected);
    }
}

TEST_F(DispatcherTest, StatesAreTakenWhereTheTableSays) {
    const std::string missing = shell::state_not_managed_text("counter", "state_first");
    // rfind with position 0 can match only at the start, so this pins the beginning of the message
    // and leaves the rest of it open.
    EXPECT_EQ(missing.rfind("state not managed for field `counter` on command `state_first`. ", 0), 0u);

    // State before the argument: the missing state is reported even for a bad argument.
    EXPECT_EQ(error_text(*call_json("state_first", R"({"value":5})")), missing);
    // Argument before the state: the argument is reported first.
    EXPECT_EQ(error_text(*call_json("arg_first", R"({"value":5})")),
              "invalid args `value` for command `arg_first`: invalid type: integer `5`, expected a string");
    // With a valid argument the call gets as far as the state, which is not managed yet at this
    // point.
    EXPECT_EQ(error_text(*call_json("arg_first", R"({"value":"x"})")),
              shell::state_not_managed_text("counter", "arg_first"));

    auto counter = std::make_shared<Counter>();
    // State is looked up by type, and manage returns false when a Counter is already there. The
    // second object is therefore discarded, and the hits below land on counter.
    ASSERT_TRUE(t.app.manage(counter));
    EXPECT_FALSE(t.app.manage(std::make_shared<Counter>()));  // the first value stays
    EXPECT_EQ(call_json("state_first", R"({"value":"x"})")->body, "1");
    EXPECT_EQ(call_json("state_first", R"({"value":"x"})")->body, "2");
    // Two calls to state_first make 2, read through the test's own pointer: the body got this very
    // object and not a copy.
    EXPECT_EQ(counter->hits, 2);
    EXPECT_EQ(call_json("arg_first", R"({"value":"x"})")->body, R"("x")");
}

TEST_F(DispatcherTest, RawPayloadAndByteAnswers) {
    // A bytes payload has no keys to look up, so a command that needs an argument has its own
    // error text for this, separate from the missing key one.
    auto refused = call("echo_text", ipc::RawPayload{{1, 2, 3}});
    EXPECT_EQ(error_text(*refused),
              "invalid args `value` for command `echo_text`: command echo_text expected a value for key value "
              "but the IPC call used a bytes payload");
    // A command without arguments does not look at the payload.
    auto bytes = call("face_bytes", ipc::RawPayload{{1}});
    ASSERT_EQ(bytes->kind, ipc::Answer::Kind::Bytes);
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. The literal is split because A is a hex digit and would otherwise be read as part of
    // the \xff escape.
    EXPECT_EQ(bytes->body, std::string("\x00\xff" "A", 3));
}

TEST_F(DispatcherTest, NamesMatchExactlyAndOnlyCommandsWithBodies) {
    // Near misses by a trailing space, letter case, a hyphen and a missing last letter, then the
    // empty name, a row without a body and a plugin-style name. None of them is trimmed or folded
    // into a match.
    for (const char* name : {"echo_text ", "ECHO_TEXT", "echo-text", "echo_tex", "", "no_body", "plugin:fs|read"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call_json(name, R"({})"));
    }
    // The name is quoted as it came, so its trailing space gives two spaces before "not found".
    EXPECT_EQ(shell::command_not_found_text("ai_chat "), "Command ai_chat  not found");
    EXPECT_TRUE(dispatcher.has_body("echo_text"));
    EXPECT_FALSE(dispatcher.has_body("no_body"));
}

TEST_F(DispatcherTest, OnlyTheMainWindowOnTheAppOriginMayCall) {
    auto from = [&](std::string window, std::string origin) {
        return call("echo_text", json::parse(R"({"value":"x"})"), ipc::Caller::webview(window, origin));
    };
    EXPECT_EQ(from("main", "http://app.localhost")->body, R"("x")");
    // Each pair differs from the accepted one in just one half, so neither the right window nor
    // the right origin is enough alone.
    for (auto [window, origin] : {std::pair{"main", "https://evil.example"}, std::pair{"lab", "http://app.localhost"},
                                  std::pair{"pdf-generator-1", "http://app.localhost"},
                                  std::pair{"main", "http://mivolab.localhost"}}) {
        SCOPED_TRACE(std::string(window) + " " + origin);
        auto answer = from(window, origin);
        // A refused caller still gets an answer with an error text, unlike an unknown name, which
        // gives an empty optional.
        ASSERT_TRUE(answer);
        EXPECT_EQ(error_text(*answer), "Command echo_text not allowed by ACL");
    }
}

TEST_F(DispatcherTest, SyncAnswersAtOnceWhileAnAsyncTaskRuns) {
    // Both callbacks write here, and the slow one may run on a runtime thread, hence the mutex.
    // They capture these locals by reference, so the test waits for slow_done before it returns.
    std::vector<std::string> order;
    std::mutex m;
    std::promise<void> slow_done;
    ASSERT_TRUE(dispatcher.dispatch({"async_slow", json::Object{}, ipc::Caller::local(), [&](ipc::Answer a) {
                                         {
                                             std::lock_guard lock(m);
                                             order.push_back("slow " + a.body);
                                         }
                                         // Last: once this is set the test may end and drop m.
                                         slow_done.set_value();
                                     }}));
    ASSERT_TRUE(dispatcher.dispatch({"echo_text", json::parse(R"({"value":"quick"})"), ipc::Caller::local(),
                                     [&](ipc::Answer a) {
                                         std::lock_guard lock(m);
                                         order.push_back("quick " + a.body);
                                     }}));
    {
        std::lock_guard lock(m);
        // Bodies are JSON, so the text quick arrives with its quotes. The slow command was
        // dispatched first but is still sleeping, which is why it has no entry yet.
        ASSERT_EQ(order, std::vector<std::string>{"quick \"quick\""});  // answered inside dispatch()
    }
    ASSERT_EQ(slow_done.get_future().wait_for(5s), std::future_status::ready);
    std::lock_guard lock(m);
    // A task without a result is answered with JSON null.
    EXPECT_EQ(order.back(), "slow null");
}

TEST(DispatcherRegistration, RefusesBodiesThatDoNotFitTheirRow) {
    velquor::testing::TestApp t;
    // Built directly rather than through the fixture, so that no row has a body yet and each
    // refusal below comes from the mismatch it tries.
    shell::Dispatcher d(t.app, kTable);
    EXPECT_THROW(d.add("not_in_table", [] {}), std::logic_error);
    EXPECT_THROW(d.add("echo_text", [](std::int64_t) {}), std::logic_error);                   // kind
    EXPECT_THROW(d.add("echo_text", [] {}), std::logic_error);                                 // arity
    EXPECT_THROW(d.add("echo_list", [](std::vector<std::int64_t>) {}), std::logic_error);      // element kind
    EXPECT_THROW(d.add("echo_text", [](shell::AppHandle) {}), std::logic_error);               // source
    EXPECT_THROW(d.add("fails", []() -> runtime::Task<> { co_return; }), std::logic_error);   // task for sync
    // Must succeed: it ties the state name counter to the type Counter. The next line asks for the
    // same name as OtherState and is refused for that, though arg_first has no body yet.
    d.add("state_first", [](std::shared_ptr<Counter>, std::string) {});
    EXPECT_THROW(d.add("arg_first", [](std::string, std::shared_ptr<OtherState>) {}), std::logic_error);
    EXPECT_THROW(d.add("state_first", [](std::shared_ptr<Counter>, std::string) {}), std::logic_error);  // twice
    // Also shows that the refused attempt above did not occupy the row. The modes are not
    // symmetric: an async command may have a plain body, but a sync one may not return a task.
    d.add("arg_first", [](std::string, std::shared_ptr<Counter>) {});  // a plain body for an async command
}

}  // namespace
