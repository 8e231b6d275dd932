// The headless door's line protocol, with a small command table of its own.
#include "shell/headless/headless_door.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "fixtures/test_app.hpp"
#include "runtime/sleep.hpp"
#include "shell/emit_event.hpp"
#include "shell/headless/request.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/os_error.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using namespace velquor::shell::param;
using shell::headless::LineOutput;

// Each row is parsed once and checked in two steps. The id is compared for every row, since a line
// that cannot be served is still answered under its id. After that, either the request or the
// error text is compared, depending on `cmd`.
TEST(HeadlessRequest, ReadsIdCommandAndArguments) {
    struct Case {
        const char* line;
        // "null" is expected where the line has no id, or where the fault came before the id was
        // read in full.
        const char* id;     // JSON
        const char* cmd;    // nullptr: no request
        // "null" is expected where the line has no `args` member. In the rows without a request it
        // is left empty and not compared.
        const char* args;   // JSON
        // Compared only in the rows where `cmd` is nullptr.
        const char* error;
    } cases[] = {
        {R"({"id":1,"cmd":"get_theme","args":{}})", "1", "get_theme", "{}", ""},
        {R"({"cmd":"get_theme","id":"a-b"})", R"("a-b")", "get_theme", "null", ""},
        {R"({"id":[1],"cmd":"x","args":[1,2]})", "[1]", "x", "[1,2]", ""},
        {R"({"id":4})", "4", nullptr, "", "invalid request: `cmd` must be a string"},
        {R"({"id":5,"cmd":7})", "5", nullptr, "", "invalid request: `cmd` must be a string"},
        {R"([1,2])", "null", nullptr, "", "invalid request: expected a JSON object"},
        // A line the reader faults on keeps the id read before the fault.
        {R"({"id":6,"cmd":)", "6", nullptr, "", "invalid request: EOF while parsing a value at line 1 column 14"},
        // Repeated members: the last one counts, whichever form it has.
        {R"({"cmd":"a","id":1,"cmd":"b","id":2,"args":[1],"args":{"k":2}})", "2", "b", R"({"k":2})", ""},
        {R"({"cmd":1,"cmd":"x"})", "null", "x", "null", ""},
        {R"({"id":3,"cmd":"x","cmd":null})", "3", nullptr, "", "invalid request: `cmd` must be a string"},
        {R"( {"\u0063md":"get_theme","x":{"y":[1,{"z":null}]},"\u0069d":7} )", "7", "get_theme", "null", ""},
        {R"({"id":8,"cmd":"x"} {})", "8", nullptr, "", "invalid request: trailing characters at line 1 column 20"},
        {R"({"id":9,"cmd":"x","args":{"a":1,}})", "9", nullptr, "", "invalid request: trailing comma at line 1 column 33"},
        {R"({"id":10,"cmd":"x","y":"\ud800"})", "10", nullptr, "",
         "invalid request: unexpected end of hex escape at line 1 column 31"},
        {"{\"id\":\"a\",\"cmd\":\"x\",\"y\":\"\xff\"}", R"("a")", nullptr, "",
         "invalid request: invalid unicode code point at line 1 column 27"},
        {R"({"id":12,"cmd":"x","args":{"n":1e400}})", "12", nullptr, "",
         "invalid request: number out of range at line 1 column 36"},
        {R"({"id":1,"id":13,"cmd":"x"}x)", "13", nullptr, "", "invalid request: trailing characters at line 1 column 27"},
        // Not read before the fault: after it, or the fault itself.
        {R"({"cmd":"x","y":tru,"id":14})", "null", nullptr, "", "invalid request: expected ident at line 1 column 19"},
        {R"({"id":1e400,"cmd":"x"})", "null", nullptr, "", "invalid request: number out of range at line 1 column 11"},
        {R"({"id":{"a":1,},"cmd":"x"})", "null", nullptr, "", "invalid request: trailing comma at line 1 column 14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = shell::headless::parse_request(c.line);
        // Only a blank line gives nothing at all. A broken one still gives a result, with its id
        // and error, so the lines below may dereference it.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(json::write(parsed->id), c.id);
        if (c.cmd) {
            ASSERT_TRUE(parsed->request);
            EXPECT_EQ(parsed->request->cmd, c.cmd);
            EXPECT_EQ(json::write(parsed->request->args), c.args);
        } else {
            EXPECT_FALSE(parsed->request);
            EXPECT_EQ(parsed->error, c.error);
        }
    }
    // Past the depth limit, in a member the door does not read.
    const std::string deep = R"({"id":11,"cmd":"x","y":)" + std::string(200, '[') + std::string(200, ']') + "}";
    // The id stands before the deep member, so it is kept although the rest of the line is
    // refused.
    auto too_deep = shell::headless::parse_request(deep);
    ASSERT_TRUE(too_deep);
    EXPECT_FALSE(too_deep->request);
    // The text before the brackets is 23 characters long, so column 150 is the 127th `[`. With the
    // object around it, that bracket would open the 128th level.
    EXPECT_EQ(too_deep->error, "invalid request: recursion limit exceeded at line 1 column 150");
    EXPECT_EQ(json::write(too_deep->id), "11");
    // An empty line, or one of blanks alone, is no request and no error either: the door skips it
    // and writes no answer for it.
    EXPECT_FALSE(shell::headless::parse_request(""));
    EXPECT_FALSE(shell::headless::parse_request(" \t\r"));
}

// The line builders are static, so the exact bytes are checked here without a descriptor or a
// writer thread. Every line ends in one newline, which is what a reader splits the output on.
TEST(HeadlessOutput, LineForms) {
    EXPECT_EQ(LineOutput::answer_line(json::Value(1), ipc::Answer::json(R"({"a":1})")), "{\"id\":1,\"ok\":{\"a\":1}}\n");
    EXPECT_EQ(LineOutput::answer_line(json::Value("x"), ipc::Answer::error("Command y not found")),
              "{\"id\":\"x\",\"error\":\"Command y not found\"}\n");
    // Bytes go out as base64 with a member that says so: 00 01 02 gives "AAEC", and the lone ff
    // gives "/w==" with its padding.
    EXPECT_EQ(LineOutput::answer_line(json::Value(2), ipc::Answer::bytes({0, 1, 2, 0xff})),
              "{\"id\":2,\"ok\":\"AAEC/w==\",\"encoding\":\"base64\"}\n");
    // The payload is JSON text already and goes in unchanged. Its `\n` is a backslash and an n,
    // not a line end, so the event stays on one line.
    EXPECT_EQ(LineOutput::event_line("ai:chunk", R"({"requestId":"r","text":"a\nb"})"),
              "{\"event\":\"ai:chunk\",\"payload\":{\"requestId\":\"r\",\"text\":\"a\\nb\"}}\n");
}

// What a pipe holds now, waiting at most `wait` for the first byte.
std::string readable(int fd, std::chrono::milliseconds wait = 0ms) {
    // A timeout, a poll error, the end of the pipe and a failed read all give the empty string, so
    // a caller can only tell that nothing came.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    // One read takes at most 128 KiB and leaves the rest in the pipe. The tests that compare a
    // whole large line with a single call need that line to fit in here.
    char buf[1 << 17];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// What the pipe gives until `lines` line ends came, waiting for each read
// at most `wait` (far above a loaded machine's time: only a fault reaches it).
std::string read_lines(int fd, std::size_t lines, std::chrono::milliseconds wait = 60s) {
    std::string got;
    // Line ends are counted over all that was read so far, because one line may come in several
    // reads and one read may hold several lines. The result can hold more than `lines` lines if
    // they came together.
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
        const std::string more = readable(fd, wait);
        // Stopping with what there is lets the caller's comparison fail and show the text, rather
        // than wait without end.
        if (more.empty()) break;
        got += more;
    }
    return got;
}

// Held lines leave in the order they came without waiting for the release:
// the output's writer thread takes them. Unheld, a line leaves at once (by
// its caller, or by the writer still busy before it); a line past the batch
// size leaves before its call returns, held or not.
TEST(HeadlessOutput, HeldLinesLeaveInOrderWithoutWaitingForTheRelease) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The pipe is made 1 MiB large because the test's own thread both writes and reads: a large
    // line written into a full pipe would block, with nobody left to empty it.
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 0);
    LineOutput out(fds[1]);

    out.hold();
    out.answer(json::Value(1), ipc::Answer::json("true"));
    out.emit("tick", "{}");
    out.answer(json::Value(2), ipc::Answer::error("no"));
    // The hold is still on here, so these lines cannot have waited for release(). They may come in
    // more than one write, hence read_lines() and not a single read.
    EXPECT_EQ(read_lines(fds[0], 3),
              "{\"id\":1,\"ok\":true}\n{\"event\":\"tick\",\"payload\":{}}\n{\"id\":2,\"error\":\"no\"}\n");
    out.release();

    out.answer(json::Value(3), ipc::Answer::json("3"));
    EXPECT_EQ(read_lines(fds[0], 1), "{\"id\":3,\"ok\":3}\n");

    out.hold();
    const std::string big(LineOutput::kBatchBytes, 'x');
    out.answer(json::Value(4), ipc::Answer::json("\"" + big + "\""));
    // The 17 bytes are the line around the text: `{"id":4,"ok":` is 13, the two quotes 2, the
    // closing brace and the newline 1 each. readable() does not wait here, so the line must be in
    // the pipe by the time answer() has returned.
    EXPECT_EQ(readable(fds[0]).size(), big.size() + 17) << "a full batch does not wait for the writer thread";
    out.release();
    ::close(fds[0]);
    ::close(fds[1]);
}

// A large answer is written from its body in pieces; what arrives is the
// same line, after the lines held before it.
TEST(HeadlessOutput, ALargeAnswerArrivesWholeAfterTheHeldLines) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 0);
    LineOutput out(fds[1]);
    // The quotes make this a valid JSON string for the Json answer. In the Error answer the same
    // quotes are part of the message and have to be escaped, so the two kinds take the body in
    // differently.
    const std::string big = "\"" + std::string(LineOutput::kBatchBytes, 'v') + "\"";
    for (const ipc::Answer& answer : {ipc::Answer::json(big), ipc::Answer{ipc::Answer::Kind::Error, big}}) {
        SCOPED_TRACE(static_cast<int>(answer.kind));
        out.answer(json::Value(5), answer);
        // answer_line() builds the whole line in one string, so it serves as the measure for the
        // line that was written in pieces.
        EXPECT_EQ(readable(fds[0]), LineOutput::answer_line(json::Value(5), answer));

        out.hold();
        out.answer(json::Value(6), ipc::Answer::json("true"));
        out.answer(json::Value(7), answer);
        // The small held answer has to be written before the large one that follows it, although
        // the hold is still on; otherwise 7 would overtake 6.
        EXPECT_EQ(readable(fds[0]), "{\"id\":6,\"ok\":true}\n" + LineOutput::answer_line(json::Value(7), answer));
        out.release();
        // Both lines are out already, so the release must find nothing left and write neither of
        // them a second time.
        EXPECT_EQ(readable(fds[0]), "");
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// A full disk or a closed reader is an OS failure its callers can tell by
// its errno; the text stays the system's.
TEST(HeadlessOutput, AFailedWriteCarriesItsOsError) {
    // Every write to this Linux device fails with ENOSPC, which gives a full disk without filling
    // one.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    LineOutput out(full);
    try {
        // Nothing is held and no writer is busy, so the caller writes the line itself and the
        // error is thrown right here.
        out.emit("tick", "{}");
        ADD_FAILURE() << "a write to a full device went through";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "the headless door could not write its output (" + os_error_text(ENOSPC) + ")");
        try {
            // The cause is kept as an exception pointer. Throwing it again is how its type, and
            // with it the errno, can be got at.
            std::rethrow_exception(e.cause());
        } catch (const OsError& cause) {
            EXPECT_EQ(cause.errnum(), ENOSPC);
        } catch (...) {
            ADD_FAILURE() << "the cause is not an OS error";
        }
    }
    ::close(full);
}

// The record argument of `kinds`. It is read from an object by field name or from an array by
// position, and always written back as an object.
struct Pair {
    std::int64_t a = 0;
    std::string b;
};
// The order of the fields is the order of an array's elements: [7,"s"] gives a = 7 and b = "s".
// Swapping them would change what such a line means.
constexpr auto json_record(json::Tag<Pair>) {
    return json::record("Pair", json::field("a", &Pair::a), json::field("b", &Pair::b));
}

// The table declares each command's name, mode and arguments; the functions are bound to these
// names later with add(), taking their parameters in the same order. `stop` is bound only by the
// tests that use it, each in its own way.
constexpr shell::CommandDecl kDoorTable[] = {
    {"quick", shell::CommandMode::Sync, {text("value")}},
    {"stop", shell::CommandMode::Sync, {}},
    {"slow", shell::CommandMode::Async, {text("value"), app()}},
    {"kinds", shell::CommandMode::Async,
     {optional_text("t"), signed_int("i"), unsigned_int("u"), optional_flag("f"), json_value("j"),
      list_of("l", shell::ArgKind::Text), map_of("m", shell::ArgKind::Text), record("r", "Pair")}},
};

// Gives each test a door's surroundings with the output going to a file in the test's directory.
// The tests that need to read answers while the door runs build a second set around a pipe and
// share only the runtime and the directory.
class HeadlessDoorTest : public ::testing::Test {
protected:
    HeadlessDoorTest() {
        out_fd = ::open((t.dir / "out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Shared, because the app sends events through the same output the door writes its answers
        // to; that keeps both in one stream of whole lines.
        output = std::make_shared<LineOutput>(out_fd);
        app = std::make_unique<shell::AppHandle>(shell::AppHandle::Parts{
            &t.runtime, output, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(t.dir.path())),
            {}});
        dispatcher = std::make_unique<shell::Dispatcher>(*app, kDoorTable);
        dispatcher->add("quick", [](std::string v) { return v; });
        // Sends every argument back under its own name, so that a test sees the value the command
        // really received. An optional one that was not given comes back as null.
        dispatcher->add("kinds", [](std::optional<std::string> t, std::int64_t i, std::uint64_t u,
                                    std::optional<bool> f, json::Value j, std::vector<std::string> l,
                                    std::map<std::string, std::string> m, Pair r) {
            json::Object o{{"t", t ? json::Value(*t) : json::Value()}, {"i", json::Value(static_cast<long long>(i))},
                           {"u", json::Value(static_cast<unsigned long long>(u))},
                           {"f", f ? json::Value(*f) : json::Value()}, {"j", j}, {"l", json::write_value(l)},
                           {"m", json::write_value(m)}, {"r", json::write_value(r)}};
            return json::Value(std::move(o));
        });
        dispatcher->add("slow", [](std::string v, shell::AppHandle a) -> runtime::Task<std::string> {
            // Long enough for the requests after it to be answered first, which the expected order
            // of the answers relies on.
            co_await runtime::sleep(200ms);
            // Emitted before the value is returned, so the event's line stands ahead of the
            // command's answer.
            shell::emit_event_to_frontend(a, "progress", json::Object{{"value", v}});
            co_return v;
        });
    }
    ~HeadlessDoorTest() override {
        // The runtime is stopped before the descriptor is closed, since a command still running
        // there may write to it.
        t.runtime.shutdown();
        ::close(out_fd);
    }

    // Reads the file from its start at each call, so it can also be used in the middle of a run to
    // see what has been written up to then.
    std::vector<std::string> output_lines() {
        std::istringstream in(velquor::testing::read_file(t.dir / "out.jsonl"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Declared first and so destroyed last: the app, which is given a pointer to its runtime, is
    // gone before it.
    velquor::testing::TestApp t;
    int out_fd = -1;
    std::shared_ptr<LineOutput> output;
    std::unique_ptr<shell::AppHandle> app;
    std::unique_ptr<shell::Dispatcher> dispatcher;
};

TEST_F(HeadlessDoorTest, AnswersEveryCallBeforeTheExitEvent) {
    std::vector<std::string> seen;
    shell::headless::HeadlessDoor door(*dispatcher, output,
                                       {[&](const shell::AppHandle&) { seen.push_back("setup"); },
                                        [&](const shell::AppHandle&, shell::RunEvent e) {
                                            // Counts the lines in the file at the moment of the
                                            // exit event. Seven are the six answers and the one
                                            // progress event; a smaller number would mean that the
                                            // exit did not wait for `slow`.
                                            if (e == shell::RunEvent::Exit) seen.push_back("exit after " +
                                                                                        std::to_string(output_lines().size()));
                                        }});
    std::istringstream in(
        "{\"id\":1,\"cmd\":\"slow\",\"args\":{\"value\":\"s\"}}\n"
        "\n"
        "{\"id\":2,\"cmd\":\"quick\",\"args\":{\"value\":\"q\"}}\n"
        "{\"id\":3,\"cmd\":\"quick \",\"args\":{}}\n"
        "{\"id\":4,\"cmd\":\"quick\",\"args\":{\"value\":4}}\n"
        "not json\n"
        "{\"id\":5,\"cmd\":\"quick\"} x\n");
    EXPECT_EQ(door.run(in), 0);
    // The blank line has no entry. `slow` was asked first but ends last, its event before its
    // answer. The name "quick " is looked up with its trailing space, hence the two spaces in the
    // error, and a line that is no JSON is answered under a null id.
    const std::vector<std::string> expected = {
        R"({"id":2,"ok":"q"})",
        R"({"id":3,"error":"Command quick  not found"})",
        R"({"id":4,"error":"invalid args `value` for command `quick`: invalid type: integer `4`, expected a string"})",
        R"({"id":null,"error":"invalid request: expected ident at line 1 column 2"})",
        R"({"id":5,"error":"invalid request: trailing characters at line 1 column 24"})",
        R"({"event":"progress","payload":{"value":"s"}})",
        R"({"id":1,"ok":"s"})",
    };
    EXPECT_EQ(output_lines(), expected);
    EXPECT_EQ(seen, (std::vector<std::string>{"setup", "exit after 7"}));
}

// Every argument kind reaches the command as sent on the line: the door
// hands the parsed value on, it does not rewrite numbers or nulls.
TEST_F(HeadlessDoorTest, ArgumentKindsPassThroughTheLine) {
    shell::headless::HeadlessDoor door(*dispatcher, output, {});
    // The integers are the lowest i64 and the highest u64, which a detour through a double would
    // change. `f` is left out on purpose, so that request 1 also shows an absent optional flag.
    const std::string all =
        R"("t":null,"i":-9223372036854775808,"u":18446744073709551615,"j":{"z":1,"a":[2.0,null]},)"
        R"("l":["x"],"m":{"k":"v"},"r":[7,"s"])";
    // Requests 2 to 5 add one more member behind the full set. As the last of two equal names
    // counts, `"i":12.0` replaces the good `i`, and each of these requests has exactly one bad
    // argument.
    std::istringstream in(
        "{\"id\":1,\"cmd\":\"kinds\",\"args\":{" + all + "}}\n"
        "{\"id\":2,\"cmd\":\"kinds\",\"args\":{" + all + ",\"i\":12.0}}\n"
        "{\"id\":3,\"cmd\":\"kinds\",\"args\":{" + all + ",\"u\":-1}}\n"
        "{\"id\":4,\"cmd\":\"kinds\",\"args\":{" + all + ",\"f\":\"yes\"}}\n"
        "{\"id\":5,\"cmd\":\"kinds\",\"args\":{" + all + ",\"r\":{\"a\":1}}}\n"
        "{\"id\":6,\"cmd\":\"kinds\",\"args\":{\"t\":\"x\"}}\n");
    ASSERT_EQ(door.run(in), 0);
    std::map<std::string, std::string> by_id;
    // `kinds` is asynchronous, so its answers may come in any order and are looked up by id. The
    // parsed line is a temporary that lives until the end of this statement, long enough for the
    // pointer find() gives.
    for (const std::string& line : output_lines()) by_id[json::write(*json::parse(line).find("id"))] = line;
    // 2.0 keeps its fraction, `z` stays ahead of `a`, and the record sent as an array comes back
    // with its field names.
    EXPECT_EQ(by_id["1"],
              R"({"id":1,"ok":{"t":null,"i":-9223372036854775808,"u":18446744073709551615,"f":null,)"
              R"("j":{"z":1,"a":[2.0,null]},"l":["x"],"m":{"k":"v"},"r":{"a":7,"b":"s"}}})");
    EXPECT_EQ(by_id["2"], R"({"id":2,"error":"invalid args `i` for command `kinds`: invalid type: floating point `12.0`, expected i64"})");
    EXPECT_EQ(by_id["3"], R"({"id":3,"error":"invalid args `u` for command `kinds`: invalid value: integer `-1`, expected u64"})");
    EXPECT_EQ(by_id["4"], R"({"id":4,"error":"invalid args `f` for command `kinds`: invalid type: string \"yes\", expected a boolean"})");
    EXPECT_EQ(by_id["5"], R"({"id":5,"error":"invalid args `r` for command `kinds`: missing field `b`"})");
    // `t` is given and `i` is the next argument the command declares, so `i` is the one reported,
    // although others are missing too.
    EXPECT_EQ(by_id["6"], R"({"id":6,"error":"invalid args `i` for command `kinds`: command kinds missing required key i"})");
}

// A front end that waits for each answer before it sends the next request
// gets every answer while its input stays open; requests sent together are
// answered in order.
TEST_F(HeadlessDoorTest, ALoneAnswerIsNotHeldBackAndABatchKeepsItsOrder) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Writes to a pipe instead of the fixture's file. The app and the dispatcher are built anew
    // because the fixture's are tied to its own output.
    auto piped = std::make_shared<LineOutput>(out[1]);
    shell::AppHandle piped_app(shell::AppHandle::Parts{
        &t.runtime, piped, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(t.dir.path())), {}});
    shell::Dispatcher piped_dispatcher(piped_app, kDoorTable);
    piped_dispatcher.add("quick", [](std::string v) { return v; });
    shell::headless::HeadlessDoor door(piped_dispatcher, piped, {});
    // run() returns only when the input ends, so the door gets a thread of its own while the test
    // plays the front end.
    std::thread serving([&] { EXPECT_EQ(door.run(in[0]), 0); });

    auto send = [&](const std::string& text) { ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); };
    send("{\"id\":1,\"cmd\":\"quick\",\"args\":{\"value\":\"a\"}}\n");
    EXPECT_EQ(readable(out[0], 10s), "{\"id\":1,\"ok\":\"a\"}\n");
    std::string batch;
    // Ids 2 to 50 make 49 requests, the number of line ends waited for below. They go out in one
    // write, so that the door can find many of them in one read.
    for (int i = 2; i <= 50; ++i) batch += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"quick\",\"args\":{\"value\":\"b\"}}\n";
    send(batch);
    std::string answers;
    while (std::count(answers.begin(), answers.end(), '\n') < 49) {
        const std::string more = readable(out[0], 10s);
        if (more.empty()) break;
        answers += more;
    }
    std::string expected;
    for (int i = 2; i <= 50; ++i) expected += "{\"id\":" + std::to_string(i) + ",\"ok\":\"b\"}\n";
    EXPECT_EQ(answers, expected);
    // After a batch the door must be back to answering a lone request at once; a hold left on from
    // the batch would show here.
    send("{\"id\":51,\"cmd\":\"quick\",\"args\":{\"value\":\"c\"}}\n");
    EXPECT_EQ(readable(out[0], 10s), "{\"id\":51,\"ok\":\"c\"}\n");

    ::close(in[1]);
    // The door's thread ends because the only write end of its input has just been closed. The
    // other descriptors are closed after the join, as the door uses them until then.
    serving.join();
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

// A batch's answers that are ready leave while a later command of the
// batch still runs on the door's thread: the synchronous one sent before
// it and the asynchronous one that ended meanwhile; the synchronous one
// sent after it keeps its place behind it.
TEST_F(HeadlessDoorTest, ReadyAnswersLeaveWhileALaterCommandStillRuns) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    auto piped = std::make_shared<LineOutput>(out[1]);
    shell::AppHandle piped_app(shell::AppHandle::Parts{
        &t.runtime, piped, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(t.dir.path())), {}});
    shell::Dispatcher piped_dispatcher(piped_app, kDoorTable);
    piped_dispatcher.add("quick", [](std::string v) { return v; });
    // Unlike the fixture's `slow`, this one ends at once, so its answer is ready while `stop`
    // still blocks the door's thread.
    piped_dispatcher.add("slow", [](std::string v, shell::AppHandle) -> runtime::Task<std::string> { co_return v; });
    std::promise<void> go_on;
    // The command keeps its own copy of the shared future, and the test decides through the
    // promise when `stop` may end.
    std::shared_future<void> gate = go_on.get_future().share();
    piped_dispatcher.add("stop", [gate] {
        gate.wait();  // as a command waiting for another instance's lock
        return true;
    });
    shell::headless::HeadlessDoor door(piped_dispatcher, piped, {});
    std::thread serving([&] { EXPECT_EQ(door.run(in[0]), 0); });

    const std::string batch =
        "{\"id\":1,\"cmd\":\"quick\",\"args\":{\"value\":\"a\"}}\n"
        "{\"id\":2,\"cmd\":\"slow\",\"args\":{\"value\":\"s\"}}\n"
        "{\"id\":3,\"cmd\":\"stop\",\"args\":{}}\n"
        "{\"id\":4,\"cmd\":\"quick\",\"args\":{\"value\":\"b\"}}\n";
    ASSERT_EQ(::write(in[1], batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
    // `stop` cannot end before go_on is set, so whatever arrives here left while it was running.
    std::string before = read_lines(out[0], 2);
    std::vector<std::string> ready;
    for (std::istringstream lines(before); std::getline(lines, before);) ready.push_back(before);
    // `slow` runs on the runtime and `quick` on the door's thread, so either answer may be written
    // first; sorting takes that order out of the comparison.
    std::sort(ready.begin(), ready.end());
    EXPECT_EQ(ready, (std::vector<std::string>{R"({"id":1,"ok":"a"})", R"({"id":2,"ok":"s"})"}));
    go_on.set_value();
    // Request 4 is synchronous and waits its turn on the door's thread, so its answer can only
    // follow that of `stop`.
    EXPECT_EQ(read_lines(out[0], 2), "{\"id\":3,\"ok\":true}\n{\"id\":4,\"ok\":\"b\"}\n");

    ::close(in[1]);
    serving.join();
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

// The exit waits until every answer given has been written, also while
// the reader is slower than the door: the exit's bound starts only then.
TEST_F(HeadlessDoorTest, EveryAnswerIsWrittenBeforeTheExitEvent) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    // With only 4096 bytes of room, the twelve answers, 36207 bytes together, cannot fit. The
    // writer has to wait for the reader again and again.
    ASSERT_GE(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    // Clears O_NONBLOCK on the write end alone. The read end keeps it, so the reader never sits in
    // read() while it holds the mutex the exit handler needs.
    ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);  // the door's end blocks
    auto piped = std::make_shared<LineOutput>(out[1]);
    shell::AppHandle piped_app(shell::AppHandle::Parts{
        &t.runtime, piped, std::make_shared<platform::AppFolders>(platform::AppFolders::rooted_at(t.dir.path())), {}});
    shell::Dispatcher piped_dispatcher(piped_app, kDoorTable);
    piped_dispatcher.add("quick", [](std::string v) { return v; });

    // Guards `done` and `read_bytes`, and makes taking a byte out of the pipe and counting it one
    // step. Without that, the exit handler could miss a byte that is in neither number.
    std::mutex reading;
    std::size_t read_bytes = 0;
    bool done = false;
    // A byte a read: the door's writer stays busy long after the last answer is given.
    std::thread reader([&] {
        for (;;) {
            // The 10 ms limit lets the reader look at `done` again when the pipe stays empty, so
            // it can be joined.
            pollfd p{out[0], POLLIN, 0};
            (void)::poll(&p, 1, 10);
            std::lock_guard lock(reading);
            if (done) return;
            char c;
            if (::read(out[0], &c, 1) == 1) ++read_bytes;
        }
    });
    std::size_t given = 0;
    // Stays empty if the exit event never comes or the pipe cannot be asked, and an empty value
    // equals no size, so the check below fails then.
    std::optional<std::size_t> out_at_exit;
    shell::headless::HeadlessDoor door(piped_dispatcher, piped,
                                       {{}, [&](const shell::AppHandle&, shell::RunEvent e) {
                                            if (e != shell::RunEvent::Exit) return;
                                            std::lock_guard lock(reading);
                                            int waiting = 0;
                                            // What was read plus what still lies in the pipe is
                                            // what the door has written so far, however far behind
                                            // the reader is.
                                            if (::ioctl(out[0], FIONREAD, &waiting) == 0)
                                                out_at_exit = read_bytes + static_cast<std::size_t>(waiting);
                                        }});
    std::string batch;
    const std::string value(3000, 'v');
    for (int i = 1; i <= 12; ++i) {
        batch += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"quick\",\"args\":{\"value\":\"" + value + "\"}}\n";
        // The expected total comes from the same line builder the output uses: 3017 bytes for a
        // one-digit id, 3018 for a two-digit one.
        given += LineOutput::answer_line(json::Value(i), ipc::Answer::json("\"" + value + "\"")).size();
    }
    std::istringstream in(batch);
    EXPECT_EQ(door.run(in), 0);
    EXPECT_EQ(out_at_exit, given) << "the exit came before every answer was written";
    {
        std::lock_guard lock(reading);
        // Set in a scope of its own, so that the lock is free again before the join; the reader
        // needs it to see the flag.
        done = true;
    }
    reader.join();
    ::close(out[0]);
    ::close(out[1]);
}

// A stop signal ends the input where it lands: the requests that came in
// the same read as the one being served then are not served after it.
TEST_F(HeadlessDoorTest, RequestsReadBeforeAStopSignalAreNotServedAfterIt) {
    // `stop` is synchronous and raise() signals the calling thread, so the signal arrives on the
    // door's thread while request 2 is being served.
    dispatcher->add("stop", [] {
        ::raise(SIGTERM);
        return true;
    });
    std::vector<shell::RunEvent> events;
    shell::headless::HeadlessDoor door(*dispatcher, output,
                                       {{}, [&](const shell::AppHandle&, shell::RunEvent e) { events.push_back(e); }});
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const std::string batch =
        "{\"id\":1,\"cmd\":\"quick\",\"args\":{\"value\":\"before\"}}\n"
        "{\"id\":2,\"cmd\":\"stop\",\"args\":{}}\n"
        "{\"id\":3,\"cmd\":\"quick\",\"args\":{\"value\":\"after\"}}\n"
        "{\"id\":4,\"cmd\":\"slow\",\"args\":{\"value\":\"after\"}}\n";
    // All four requests are in the pipe before the door starts, so its first read can bring in the
    // ones after `stop` as well.
    ASSERT_EQ(::write(in[1], batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
    ::close(in[1]);  // a door that kept reading ends at the end of input instead of hanging
    EXPECT_EQ(door.run(in[0]), 0);
    ::close(in[0]);
    // The request during which the signal came is still answered; 3 and 4 leave no line, neither
    // an answer nor the event of `slow`.
    EXPECT_EQ(output_lines(), (std::vector<std::string>{R"({"id":1,"ok":"before"})", R"({"id":2,"ok":true})"}));
    // A stop by signal goes through the same orderly exit, and run() returns 0 for it.
    EXPECT_EQ(events, (std::vector<shell::RunEvent>{shell::RunEvent::Ready, shell::RunEvent::ExitRequested,
                                                    shell::RunEvent::Exit}));
}

// The set-up function throws before any input is read. The door reports this by returning 1, and
// the request that is waiting gets no answer.
TEST_F(HeadlessDoorTest, AFailedSetUpServesNothing) {
    bool exit_seen = false;
    shell::headless::HeadlessDoor door(
        *dispatcher, output,
        {[](const shell::AppHandle&) { throw Error("unknown path"); },
         [&](const shell::AppHandle&, shell::RunEvent) { exit_seen = true; }});
    std::istringstream in("{\"id\":1,\"cmd\":\"quick\",\"args\":{\"value\":\"q\"}}\n");
    EXPECT_EQ(door.run(in), 1);
    EXPECT_TRUE(output_lines().empty());
    // The handler sets the flag at any event, so this also shows that Ready was not sent.
    EXPECT_FALSE(exit_seen);
}

}  // namespace
