// fetch_test_v2 against a fake school server, the image task it starts, and
// the cached image lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/school_server.hpp"
#include "fixtures/test_app.hpp"
#include "modules/online_tests/online_settings.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/log/capture.hpp"
#include "util/manual_clock.hpp"

namespace {

using namespace velquor;
using namespace std::chrono_literals;
using velquor::testing::answer_error_text;
using velquor::testing::call_command;
using velquor::testing::read_file;
using velquor::testing::Route;
using velquor::testing::SchoolServer;
using velquor::testing::write_file;
namespace fs = std::filesystem;

// One test with a question (two images, the second a repeat of the first)
// and an option (one image), as the server sends it: with a member the
// records do not know.
std::string tests_answer(const SchoolServer& s) {
    // The first two addresses differ only in their query and share one cached file name, so the
    // second becomes a cache hit. The relative entry is never requested, as the list of paths in
    // the test shows.
    json::Array q_urls{s.url("/img/q.png?sig=1"), s.url("/img/q.png?sig=2"), "/relative.png"};
    json::Array o_urls{s.url("/img/o.JPG"), s.url("/img/missing.png")};
    // The address lists travel as JSON text inside a JSON string, so they are written here once
    // and escaped again when the whole body is written.
    const std::string q_blob = json::write(json::Value(std::move(q_urls)));
    const std::string o_blob = json::write(json::Value(std::move(o_urls)));
    json::Object option{{"oto_id", "o1"}, {"oto_blob", o_blob}};
    // A blob holding a text that is no address and a number: it must lead to no image request and
    // must not fail the fetch.
    json::Object bad_option{{"oto_id", "o2"}, {"oto_blob", R"(["x", 5])"}};
    json::Object question{{"otq_id", "q1"}, {"otq_blob", q_blob},
                          {"options", json::Array{json::Value(std::move(option)), json::Value(std::move(bad_option))}}};
    json::Object details{{"ot_id", "t1"}, {"questions", json::Array{json::Value(std::move(question))}}};
    json::Object overview{{"ot_id", "t1"}, {"ot_title", "Quiz"}, {"server_only", 1}};
    json::Object test{{"overview", std::move(overview)}, {"details", std::move(details)}};
    // A test without details still counts as a record in the answer, but has no images and so gets
    // no image folder.
    json::Object no_details{{"overview", json::Object{{"ot_id", "t2"}}}};
    json::Object body{{"data", json::Array{json::Value(std::move(test)), json::Value(std::move(no_details))}}};
    return json::write(json::Value(std::move(body)));
}

// Runs the real commands against a local fake server. The tests share the settings object with the
// app, so a limit written through settings applies to the next fetch.
class OnlineTests : public ::testing::Test {
protected:
    OnlineTests() : d(t.app, commands::command_table()) {
        commands::register_all_commands(d);
        use_probe(school.probe_url());
    }

    // Starts from default settings, so the call also resets limits and the clock. Anything else a
    // test changes has to be set after it.
    void use_probe(std::string url) {
        online_tests::OnlineTestsSettings s;
        // Assigns into the shared object instead of replacing the pointer; the app holds the same
        // object and would not see a new one.
        s.probe_url = std::move(url);
        *settings = s;
    }

    // Dereferences the dispatcher's answer, so the command must be registered. An empty server
    // stands for the fake school's base address.
    ipc::Answer fetch(std::string user = "u1", std::string token = "tok", std::string server = "") {
        json::Object args{{"token", token},
                          {"userId", user},
                          {"serverUrl", server.empty() ? school.base_url() : server},
                          {"domainFlag", "school-7"}};
        return *call_command(d, "fetch_test_v2", json::Value(std::move(args)));
    }

    fs::path cache_file(const std::string& user = "u1") const {
        return t.dir / "data" / "cache" / (user + "-tests-list-v2.json");
    }

    // Waits (bounded, far above a loaded machine's time) for the image
    // task's last line.
    bool image_task_done() {
        // Either ending counts as done, so a caller that needs success must check the log for it.
        // Lines of an earlier task satisfy the wait too, which is why the tests using it fetch
        // once.
        return velquor::testing::eventually(
            [&] {
                if (!logs.contains("[TESTS] Background task")) return false;
                for (const auto& r : logs.records()) {
                    if (r.message.find("Background task completed") != std::string::npos ||
                        r.message.find("Background task failed") != std::string::npos)
                        return true;
                }
                return false;
            },
            120s);
    }

    // Declared first so that capture is running before the app and the server are built, and ends
    // after they are gone.
    log::LogCapture logs;
    velquor::testing::TestApp t;
    SchoolServer school;
    // Runs as a member initialiser after t is built, so the app already manages the settings when
    // the constructor registers the commands and sets the probe address.
    std::shared_ptr<online_tests::OnlineTestsSettings> settings = [this] {
        auto s = std::make_shared<online_tests::OnlineTestsSettings>();
        t.app.manage(s);
        return s;
    }();
    shell::Dispatcher d;
};

TEST_F(OnlineTests, FetchesNormalisesCachesAndCopiesTheImagesInOrder) {
    school.serve_tests(tests_answer(school));
    school.serve("/img/q.png", Route::ok("QQ"));
    school.serve("/img/o.JPG", Route::ok("OOO"));
    // One missing image does not fail the task: it is still expected to log a successful end, with
    // just this file absent.
    school.serve("/img/missing.png", Route::status(404));

    const ipc::Answer a = fetch();
    ASSERT_TRUE(a.ok()) << a.body;
    const json::Value v = json::parse(a.body);
    EXPECT_EQ(v.find("status")->as_string(), "success");
    EXPECT_TRUE(v.find("message")->is_null());
    ASSERT_EQ(v.find("data")->as_array().size(), 2u);
    EXPECT_EQ(a.body.find("server_only"), std::string::npos);
    // Pins the order of the members as well as their values, which a comparison of the parsed
    // value would not do.
    EXPECT_TRUE(a.body.starts_with(R"({"status":"success","message":null,"data":[{"overview":{"ot_id":"t1",)"));

    const auto& req = school.requests();
    ASSERT_GE(req.size(), 2u);
    // The connectivity probe is the first request, so the list request is at index 1; the size
    // check above keeps that index in range.
    EXPECT_EQ(req[1].path, SchoolServer::kTestsPath);
    EXPECT_EQ(req[1].header("Authorization"), "Bearer tok");
    EXPECT_EQ(req[1].header("X-School-Identifier"), "school-7");

    // The cache holds the answer's list, compact, then the time stamp.
    const std::string cached = read_file(cache_file());
    // The cut runs to the end of the answer and keeps its closing brace. For a list [X] it is
    // "data":[X]}, while the cache {"data":[X],"timestamp":N} is cut at the stamp and closed
    // again, so both sides become {"data":[X]}.
    const std::string data = a.body.substr(a.body.find(R"("data":)"));
    EXPECT_EQ(cached.substr(0, cached.rfind(",\"timestamp\":")) + "}", "{" + data);

    // The fetch answers before the images are copied, so requests and files can be checked only
    // after this wait.
    ASSERT_TRUE(image_task_done());
    EXPECT_TRUE(logs.contains("🖼️  [TESTS] Background task completed successfully"));
    // The question's image comes before the option's, and q.png appears once although it is listed
    // twice: the repeat is served from the file already written.
    EXPECT_EQ(school.paths(), (std::vector<std::string>{std::string(SchoolServer::kTestsPath), "/img/q.png",
                                                        "/img/o.JPG", "/img/missing.png"}));
    const fs::path folder = t.dir / "data" / "27012022" / "u1" / "t1";
    EXPECT_EQ(read_file(folder / "img_q.png"), "QQ");
    EXPECT_EQ(read_file(folder / "img_o.JPG"), "OOO");
    EXPECT_FALSE(fs::exists(folder / "img_missing.png"));
    EXPECT_TRUE(logs.contains("✅ [CACHE HIT] Image already cached"));
    EXPECT_FALSE(fs::exists(t.dir / "data" / "27012022" / "u1" / "t2"));
    // The query part of an image address can carry a signature, so it must stay out of the log.
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("sig="), std::string::npos) << r.message;

    // The lookups find what the task cached, under other extensions too.
    auto find = [&](std::string url, std::string test = "t1") {
        json::Object args{{"s3Url", url}, {"userId", "u1"}, {"testId", test}};
        return call_command(d, "find_cached_image", json::Value(std::move(args)))->body;
    };
    // The host differs from the one the image came from, so the name is built from the address's
    // path alone.
    EXPECT_EQ(find("https://other.example/img/q.png"), json::write(json::Value((folder / "img_q.png").string())));
    // Both the extension and the query differ here; the stem img_o is what matches.
    EXPECT_EQ(find("https://other.example/img/o.webp?x"), json::write(json::Value((folder / "img_o.JPG").string())));
    EXPECT_EQ(find("https://other.example/img/none.png"), "null");
    // The same image under another test id is not found, because lookups stay within that test's
    // folder.
    EXPECT_EQ(find("https://other.example/img/q.png", "t2"), "null");
}

// An address with a space is asked for as the URL standard serialises it
// and cached under the name that naming rule gives: the worked example.
TEST_F(OnlineTests, AnImageAddressWithASpaceIsAskedForEncodedAndCached) {
    // Holds a raw space, which goes out as %20. In the file name the percent sign and the slashes
    // become underscores, so /uploads/q7/Photo%201.PNG is stored as uploads_q7_Photo_201.PNG.
    const std::string photo = school.url("/uploads/q7/Photo 1.PNG?sig=x");
    // Braces and quotes are encoded too: { is sent as %7B and a quote as %22, which gives _7B and
    // _22 in the file name.
    const std::string braces = school.url("/img/{a}\"b\".png");
    const std::string blob = json::write(json::Value(json::Array{photo, braces}));
    json::Object question{{"otq_id", "q1"}, {"otq_blob", blob}, {"options", json::Array{}}};
    json::Object details{{"ot_id", "t1"}, {"questions", json::Array{json::Value(std::move(question))}}};
    json::Object test{{"overview", json::Object{{"ot_id", "t1"}}}, {"details", std::move(details)}};
    school.serve_tests(json::write(json::Value(json::Object{{"data", json::Array{json::Value(std::move(test))}}})));
    // Routes are registered under the decoded path, while the encoded form is checked below
    // through the request's raw target.
    school.serve("/uploads/q7/Photo 1.PNG", Route::ok("PHOTO"));
    school.serve("/img/{a}\"b\".png", Route::ok("BRACES"));

    ASSERT_TRUE(fetch().ok());
    ASSERT_TRUE(image_task_done());
    std::vector<std::string> targets;
    for (const auto& r : school.requests())
        if (r.path != SchoolServer::kTestsPath && r.path != "/probe") targets.push_back(r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/uploads/q7/Photo%201.PNG?sig=x", "/img/%7Ba%7D%22b%22.png"}));
    const fs::path folder = t.dir / "data" / "27012022" / "u1" / "t1";
    EXPECT_EQ(read_file(folder / "uploads_q7_Photo_201.PNG"), "PHOTO");
    EXPECT_EQ(read_file(folder / "img__7Ba_7D_22b_22.png"), "BRACES");
    // The lookup gets the address with its raw space and must encode it the same way as the
    // download did, or it would miss the file.
    json::Object args{{"s3Url", photo}, {"userId", "u1"}, {"testId", "t1"}};
    EXPECT_EQ(call_command(d, "find_cached_image", json::Value(std::move(args)))->body,
              json::write(json::Value((folder / "uploads_q7_Photo_201.PNG").string())));
}

// Covers the offline and the server error paths with and without a cache. The cached list and the
// served list differ, so the data shows which one was answered.
TEST_F(OnlineTests, FallsBackToTheCacheOrFails) {
    struct Case {
        const char* name;
        bool offline;
        int status;
        bool cached;
        std::string answer;  // a success's status and message, or the error text
    } cases[] = {
        {"offline, no cache", true, 200, false,
         R"({"status":"failed","message":"No internet connection and no cached data","data":null})"},
        {"offline, cache", true, 200, true, "success|Loaded from cache (offline)"},
        {"500, no cache", false, 500, false, "Server error: 500 Internal Server Error"},
        {"500, cache", false, 500, true, "success|Loaded from cache (server error)"},
        {"599, no cache", false, 599, false, "Server error: 599 <unknown status code>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without the cache of the row before it.
        fs::remove_all(t.dir / "data");
        const std::string old_cache = R"({"data":[{"overview":{"ot_id":"old"}}],"timestamp":1})";
        if (c.cached) {
            fs::create_directories(cache_file().parent_path());
            write_file(cache_file(), old_cache);
        }
        // The offline rows get a working list as well, so an answer from the cache there is due to
        // the failed probe alone.
        school.serve_tests(R"({"data":[]})", c.status);
        use_probe(c.offline ? velquor::testing::refused_url() : school.probe_url());
        // Requests add up over the rows, so the row is judged by the difference.
        const std::size_t before = school.paths().size();

        const ipc::Answer a = fetch();
        // The expected text comes in three forms: a whole body starting with a brace, a success
        // whose message follows the eight characters of "success|", or an error text. Being
        // offline without a cache is an ordinary answer with status failed, not an error.
        if (c.answer.starts_with("{")) {
            EXPECT_EQ(a.body, c.answer);
        } else if (c.answer.starts_with("success|")) {
            ASSERT_TRUE(a.ok()) << a.body;
            const json::Value v = json::parse(a.body);
            EXPECT_EQ(v.find("message")->as_string(), c.answer.substr(8));
            EXPECT_EQ(v.find("data")->as_array()[0].find("overview")->find("ot_id")->as_string(), "old");
        } else {
            EXPECT_EQ(answer_error_text(a), c.answer);
        }
        if (c.cached) {
            // Answering from the cache must not rewrite it, not even with a new time stamp.
            EXPECT_EQ(read_file(cache_file()), old_cache);
        }
        // Offline, the list is not asked for; after a server error it is not asked for again.
        EXPECT_EQ(school.paths().size() - before, c.offline ? 0u : 1u);
    }
    // Lists taken from the cache start no image task.
    EXPECT_FALSE(logs.contains("Background task started"));
}

TEST_F(OnlineTests, RefusesBadAnswersAndRequests) {
    fs::create_directories(cache_file().parent_path());
    // A usable cache for u1 is in place, so the u1 rows prove that these failures are reported and
    // not covered up by a cached answer.
    write_file(cache_file(), R"({"data":[]})");
    struct Case {
        const char* name;
        std::string body;
        // These are std::string because one row has a NUL inside the user id. Its expected error
        // is built with an explicit length for the same reason: 17 characters of message text plus
        // the two of the id.
        std::string user, token, server;
        std::string error;
    } cases[] = {
        {"no data", R"({"other":[]})", "u1", "tok", "", "Failed to parse tests: invalid type: null, expected a sequence"},
        {"array body", R"([1])", "u1", "tok", "", "Failed to parse tests: invalid type: null, expected a sequence"},
        {"bad record", R"({"data":[{"overview":{"ot_is_active":"yes"}}]})", "u1", "tok", "",
         "Failed to parse tests: invalid type: string \"yes\", expected a boolean"},
        {"a test as a too long array", R"({"data":[[{},null,null,5]]})", "u1", "tok", "",
         "Failed to parse tests: invalid length 4, expected fewer elements in array"},
        {"not json", "<html>", "u1", "tok", "", "Failed to parse response: expected value at line 1 column 1"},
        {"token with LF", R"({"data":[]})", "u1", "tok\nX-Evil: 1", "", "Failed to fetch tests: invalid header value"},
        {"user id with a slash", R"({"data":[]})", "../u1", "tok", "", "Invalid user id: ../u1"},
        {"user id with NUL", R"({"data":[]})", std::string("u\0", 2), "tok", "", std::string("Invalid user id: u\0", 19)},
        {"no server", R"({"data":[]})", "u1", "tok", "nothing", "Failed to fetch tests: the address is not a valid URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        school.serve_tests(c.body);
        const std::size_t before = school.paths().size();
        const ipc::Answer a = fetch(c.user, c.token, c.server);
        EXPECT_EQ(answer_error_text(a), c.error);
        EXPECT_EQ(read_file(cache_file()), R"({"data":[]})");
        // Compared as std::string, since == on two C strings would compare pointers. These two
        // requests must be refused before the list is asked for.
        if (c.name == std::string("token with LF") || c.name == std::string("no server")) {
            EXPECT_EQ(school.paths().size(), before);
        }
    }
    EXPECT_TRUE(logs.contains("❌ [TESTS] Deserialization error: invalid type: string \"yes\", expected a boolean"));
    // The sample names the keys of the first test but not its values, so no content of a test
    // reaches the log.
    EXPECT_TRUE(logs.contains(R"(❌ [TESTS] First test sample: an object with keys ["overview"])"));
    // Used as it stands, the id ../u1 would lead out of the cache folder to this path.
    EXPECT_FALSE(fs::exists(t.dir / "data" / "u1-tests-list-v2.json"));
    // A substring search, so it also fails on a log message that merely contains the word token.
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("tok"), std::string::npos) << r.message;
}

TEST_F(OnlineTests, AListPastTheCapIsRefusedWhileAFailureIsToldByItsStatus) {
    // The cap is 1,048,576 bytes, which the error text gives as 1 MiB.
    settings->tests_max_bytes = 1 << 20;
    const std::string old_cache = R"({"data":[],"timestamp":1})";
    fs::create_directories(cache_file().parent_path());
    write_file(cache_file(), old_cache);
    // Spaces are valid between JSON tokens, so the padded lists below are well formed and are
    // refused for their size alone. The first row is 4,009 bytes of filler plus padding to one
    // byte past the cap, then two closing characters.
    const std::string filler = "{\"data\":[" + std::string(4000, ' ');
    struct Case {
        const char* name;
        Route route;
        std::string answer;  // the error text, or the success's message
    } cases[] = {
        {"announced", Route::ok(filler + std::string((1 << 20) - filler.size() + 1, ' ') + "]}"),
         "Failed to parse response: the tests list is larger than 1 MiB"},
        {"announced, then cut short", Route::ok(filler + std::string(1 << 20, ' ') + "]}").cut_after(10),
         "Failed to parse response: the tests list is larger than 1 MiB"},
        {"endless", Route::ok(filler).endless(), "Failed to parse response: the tests list is larger than 1 MiB"},
        {"endless error page", Route::status(503, filler).endless(), "success|Loaded from cache (server error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set through serve because the rows need whole routes. The row that is cut short still
        // gets the size error, so the announced length decides before the body is in. The endless
        // error page shows that a failed status is acted on without reading its body to the end.
        school.serve(std::string(SchoolServer::kTestsPath), c.route);
        const ipc::Answer a = fetch();
        if (c.answer.starts_with("success|")) {
            ASSERT_TRUE(a.ok()) << a.body;
            EXPECT_EQ(json::parse(a.body).find("message")->as_string(), c.answer.substr(8));
        } else {
            EXPECT_EQ(answer_error_text(a), c.answer);
        }
        // Neither a refusal for size nor an answer from the cache changes the stored list.
        EXPECT_EQ(read_file(cache_file()), old_cache);
    }
}

// A 2xx answer whose body cannot be read fails to parse, a server that sends
// no answer fails the fetch; neither is taken for a server error (no cache
// answer) and the cache is left alone. A server that drips its answer is
// ended by the total limit. The limits run on a clock the test moves once
// the request has got as far as its row needs (the answer's head in, or the
// request at the server); the limits a row is not about are out of reach.
TEST_F(OnlineTests, ABodyThatCannotBeReadFailsToParseAndNoAnswerFailsTheFetch) {
    const std::string old_cache = R"({"data":[],"timestamp":1})";
    fs::create_directories(cache_file().parent_path());
    write_file(cache_file(), old_cache);
    const auto clock = std::make_shared<ManualClock>();
    // Set on the shared settings after the constructor's use_probe; another call to use_probe
    // would put the default clock back.
    settings->clock = clock;
    // At a byte per 20 ms the body would take over 80 s.
    const std::string body = R"({"data":[)" + std::string(4000, ' ') + "]}";
    // The server's own waits: far longer than a loaded machine takes to the
    // moment the clock is moved, and ended with the server.
    constexpr auto kServerWait = 30s;
    // An hour on the manual clock. The mover steps 200 or 500 ms every 20 ms, so even at 500 ms it
    // needs 7,200 steps, or 144 real seconds, to get there, and the limit under test ends the
    // fetch long before.
    constexpr std::chrono::milliseconds kOutOfReach = std::chrono::hours(1);
    // Says what the clock waits for. Never suits the row where the connection itself breaks,
    // HeadIn the limits that must strike while the body is read, and Asked the one that must
    // strike before any head arrives.
    enum class MoveWhen { Never, HeadIn, Asked };
    struct Case {
        const char* name;
        Route route;
        std::chrono::milliseconds stall, total;
        MoveWhen move_when;
        std::string error;  // a prefix where the rest is the client's own
        // False where only the start of the error is compared.
        bool exact;
    } cases[] = {
        {"dripped", Route::ok(body).trickle(1, 20ms), kOutOfReach, 500ms, MoveWhen::HeadIn,
         "Failed to parse response: the request did not finish within 0.5 seconds", true},
        {"stalled in the body", Route::ok(body).stall_after(10, kServerWait), 200ms, kOutOfReach, MoveWhen::HeadIn,
         "Failed to parse response: no data arrived for 0.2 seconds", true},
        {"cut short", Route::ok(body).cut_after(10), kOutOfReach, kOutOfReach, MoveWhen::Never,
         "Failed to parse response: the connection failed: ", false},
        {"no head in time", Route::ok(body).stall_before_head(kServerWait), 200ms, kOutOfReach, MoveWhen::Asked,
         "Failed to fetch tests: the school's server was too slow (the server did not answer within 0.2 seconds)",
         true},
    };
    const auto heads = [&] {
        std::size_t n = 0;
        // Adds the comparison as 0 or 1. The log keeps the lines of earlier rows, so the count
        // means something only against the one taken before the fetch.
        for (const auto& r : logs.records()) n += r.message.find("[TESTS] Server answered") != std::string::npos;
        return n;
    };
    const auto asked = [&] {
        std::size_t n = 0;
        for (const auto& r : school.requests()) n += r.path == SchoolServer::kTestsPath;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->server_stall_limit = c.stall;
        settings->server_total_limit = c.total;
        school.serve(std::string(SchoolServer::kTestsPath), c.route);
        // Taken before the mover and the fetch start; taken later, this row's own head or request
        // could already be counted and the mover would wait for a second one.
        const std::size_t heads_before = heads(), asked_before = asked();
        // Moved past the limit again until the fetch ends: a piece still on
        // its way when the clock moved starts the silence anew.
        std::jthread mover([&](std::stop_token done) {
            // The thread then simply ends; the stop request and the join below work on it all the
            // same.
            if (c.move_when == MoveWhen::Never) return;
            const auto ready = [&] {
                return c.move_when == MoveWhen::HeadIn ? heads() > heads_before : asked() > asked_before;
            };
            while (!done.stop_requested() && !ready()) std::this_thread::sleep_for(1ms);
            while (!done.stop_requested()) {
                // The smaller of the two is the limit the row is about, as the other is out of
                // reach: 500 ms for the dripped row, 200 ms for the stalled one.
                clock->advance_ms(static_cast<std::uint64_t>(std::min(c.stall, c.total).count()));
                std::this_thread::sleep_for(20ms);
            }
        });
        const ipc::Answer a = fetch();
        // The loop ends only on this request, so it must come before the join. The join in turn
        // keeps the clock from being moved during the next row.
        mover.request_stop();
        mover.join();
        ASSERT_FALSE(a.ok()) << a.body;
        if (c.exact) EXPECT_EQ(answer_error_text(a), c.error);
        else EXPECT_TRUE(answer_error_text(a).starts_with(c.error)) << answer_error_text(a);
        EXPECT_EQ(read_file(cache_file()), old_cache);
    }
    // A server error would have allowed an answer from the cache; no row may be taken for one.
    EXPECT_FALSE(logs.contains("Server error"));
}

// What a learner waits at most for the tests list, a server dripping its
// answer included.
TEST(OnlineTestsSettings, TheSchoolServerIsGivenUpWithinNinetySeconds) {
    // Checks the defaults themselves, without the fixture, which changes its settings.
    const online_tests::OnlineTestsSettings defaults;
    EXPECT_LE(defaults.server_total_limit, 90s);
    // A stall or connect limit above the total would not be reached before it.
    EXPECT_LE(defaults.server_stall_limit, defaults.server_total_limit);
    EXPECT_LE(defaults.server_connect_limit, defaults.server_total_limit);
}

// Sparse tests are written with all their fields: the list written out is
// held to its own limit, exactly at its edge, from the server (the cache
// left alone) and from the cache while offline.
TEST_F(OnlineTests, AListWrittenOutPastItsLimitIsRefused) {
    std::string sparse = R"({"data":[)";
    // The comma goes before every element but the first.
    for (int i = 0; i < 40; ++i) sparse += i ? ",{}" : "{}";
    school.serve_tests(sparse + "]}");
    ASSERT_TRUE(fetch().ok());
    const std::string cached = read_file(cache_file());
    // The size of the list alone: the offset of the stamp less the eight bytes of the opening. For
    // {"data":[],"timestamp":1} that is 10 - 8 = 2, the length of [].
    const std::size_t written = cached.rfind(R"(,"timestamp":)") - std::string_view(R"({"data":)").size();
    // The sent text is about 128 bytes, so the written list must be over 2,500. This makes sure
    // the case is one where the output is far larger than the input.
    ASSERT_GT(written, 20 * sparse.size());

    const auto refusal = [](std::string_view step, std::size_t limit) {
        return std::string(step) + ": the tests list written out would be larger than " + std::to_string(limit) +
               " bytes";
    };
    const auto fetch_error = [&] {
        // A success is turned into text that cannot equal a refusal, so a missing refusal fails
        // the comparison and shows what was answered.
        const ipc::Answer a = fetch();
        return a.ok() ? "answered " + a.body.substr(0, 60) : answer_error_text(a);
    };
    // The limit is inclusive: exactly this many bytes pass, and one byte less is refused further
    // down.
    settings->tests_answer_max_bytes = written;
    const ipc::Answer at = fetch();
    ASSERT_TRUE(at.ok()) << at.body;
    // Read again because this fetch rewrote the cache, possibly with another time stamp.
    const std::string at_limit = read_file(cache_file());
    settings->tests_answer_max_bytes = written - 1;
    EXPECT_EQ(fetch_error(), refusal("Failed to serialize tests", written - 1));
    // Compared inside EXPECT_TRUE so that a difference does not print both long texts.
    EXPECT_TRUE(read_file(cache_file()) == at_limit) << "the cache is left alone";

    use_probe(velquor::testing::refused_url());
    // use_probe has just reset the limit to its default, so it is set again.
    settings->tests_answer_max_bytes = written;
    const ipc::Answer offline = fetch();
    ASSERT_TRUE(offline.ok()) << offline.body;
    EXPECT_EQ(json::parse(offline.body).find("data")->as_array().size(), 40u);
    settings->tests_answer_max_bytes = written - 1;
    // The same list and limit, but the prefix now names reading the cache as the step that
    // refused.
    EXPECT_EQ(fetch_error(), refusal("Failed to read cache", written - 1));
}

// A test of 400,000 empty attempt records: half a gigabyte of records read
// from 1.2 MB, refused as it is read, from the server and from the cache.
TEST_F(OnlineTests, ATestOfEmptyRecordsIsRefusedAsItIsRead) {
    std::string test = R"({"overview":{"ot_id":"T"},"attempts":[)";
    // Two bytes for the first record and three for each of the other 399,999 give 1,199,999 bytes
    // of text.
    for (int i = 0; i < 400'000; ++i) test += i ? ",{}" : "{}";
    test += "]}";
    const std::string refusal = "a test's records would take more than one and a half times its text's size in memory";
    school.serve_tests(R"({"data":[)" + test + "]}");
    EXPECT_EQ(answer_error_text(fetch()), "Failed to parse tests: " + refusal);
    EXPECT_FALSE(fs::exists(cache_file()));

    fs::create_directories(cache_file().parent_path());
    // The refused fetch stored nothing, so the cache is written by hand to take the same list
    // through the offline path.
    write_file(cache_file(), R"({"data":[)" + test + R"(],"timestamp":1767225600000})");
    use_probe(velquor::testing::refused_url());
    EXPECT_EQ(answer_error_text(fetch()), "Failed to parse cached tests: " + refusal);
}

TEST_F(OnlineTests, AnEmptyListIsASuccess) {
    school.serve_tests(R"({"data":[]})");
    const ipc::Answer a = fetch();
    EXPECT_EQ(a.body, R"({"status":"success","message":null,"data":[]})");
    EXPECT_TRUE(read_file(cache_file()).starts_with(R"({"data":[],"timestamp":)"));
    EXPECT_TRUE(logs.contains("📝 [TESTS] Successfully parsed 0 tests"));
    // With no tests there is no first one to describe, and reading it would go past the end of the
    // list.
    EXPECT_FALSE(logs.contains("First test"));
    // The image task is started for an empty list too and must still reach its end.
    ASSERT_TRUE(image_task_done());
}

// Calls the lookups on files laid out by hand, with no fetch before them, so a test controls
// exactly which names exist.
class ImageLookup : public OnlineTests {
protected:
    std::string find(const std::string& url, const std::string& user = "u1", const std::string& test = "t1") {
        json::Object args{{"s3Url", url}, {"userId", user}, {"testId", test}};
        return call_command(d, "find_cached_image", json::Value(std::move(args)))->body;
    }
    // An answer other than true, an error included, counts as not cached.
    bool check(const std::string& url, const std::string& user = "u1", const std::string& test = "t1") {
        json::Object args{{"s3Url", url}, {"userId", user}, {"testId", test}};
        return call_command(d, "check_image_cache", json::Value(std::move(args)))->body == "true";
    }
    // The lookup answers with a JSON string, so the expected path goes through the same writer to
    // get the same escaping.
    static std::string quoted(const fs::path& p) { return json::write(json::Value(p.string())); }

    // Only names the folder; a test that needs it must create it. It can use t because the base
    // fixture is built first.
    fs::path folder = t.dir / "data" / "27012022" / "u1" / "t1";
};

TEST_F(ImageLookup, MatchesTheSafeStemUnderAnyExtensionThenTheLegacyName) {
    fs::create_directories(folder / "uploads_q7_sub.png");  // a folder never matches
    write_file(folder / "uploads_q7_Photo_201.PNG", "x");
    // A file without an extension also matches, here for plain.png.
    write_file(folder / "plain", "x");
    // The stem of this file is legacy.gif, not legacy, so the search by stem misses it. The second
    // search, for the full name with its extension added again, finds it.
    write_file(folder / "legacy.gif.gif", "x");
    EXPECT_EQ(find("https://h.example/uploads/q7/Photo 1.PNG?sig=x"), quoted(folder / "uploads_q7_Photo_201.PNG"));
    // An address that is already encoded is not encoded twice: %20 gives the same stem as the raw
    // space above, and .jpeg still finds the .PNG file.
    EXPECT_EQ(find("https://h.example/uploads/q7/Photo%201.jpeg"), quoted(folder / "uploads_q7_Photo_201.PNG"));
    EXPECT_EQ(find("https://h.example/plain.png"), quoted(folder / "plain"));
    EXPECT_EQ(find("https://h.example/legacy.gif"), quoted(folder / "legacy.gif.gif"));
    EXPECT_TRUE(logs.contains("  ✅ FOUND legacy format: legacy.gif.gif"));
    // The folder uploads_q7_sub.png has the right stem but is not a regular file.
    EXPECT_EQ(find("https://h.example/uploads/q7/sub"), "null");
    EXPECT_TRUE(check("https://h.example/legacy.gif"));
    EXPECT_FALSE(check("https://h.example/none.gif"));
    EXPECT_FALSE(check("https://h.example/plain.png", "u1", "t9"));
}

TEST_F(ImageLookup, EmptyOrMissingFoldersAndUnusableIdsAnswerNull) {
    fs::create_directories(folder);
    EXPECT_EQ(find("https://h.example/a.png"), "null");
    EXPECT_TRUE(logs.contains("  ❌ Image not found after checking 0 files"));
    EXPECT_TRUE(logs.contains("  ❌ Legacy format also not found"));
    // Lies one level above the test folders. With the test id "." the path would name this very
    // folder, so null in that row shows the id is refused and not that the file is absent.
    write_file(t.dir / "data" / "27012022" / "u1" / "a.jpg", "x");
    // The last pair has well formed ids but no folder on disk, which must give the same null.
    for (auto [user, test] : {std::pair{"u1", ".."}, {"u1", "."}, {"..", "u1"}, {"u1", "t:1"}, {"u2", "t1"}}) {
        SCOPED_TRACE(std::string(user) + "/" + test);
        EXPECT_EQ(find("https://h.example/a.jpg", user, test), "null");
    }
    // A text that is no URL is looked up under its base64 name.
    write_file(folder / "L2ltZy9hLnBuZw__.jpg", "x");
    EXPECT_EQ(find("/img/a.png"), quoted(folder / "L2ltZy9hLnBuZw__.jpg"));
    // The lookups create nothing.
    EXPECT_FALSE(fs::exists(t.dir / "data" / "27012022" / "u2"));
}

}  // namespace
