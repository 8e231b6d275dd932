// The placement-attempt and answer-key commands through `velquor --headless`
// with the test clock (`--test-clock FILE`: both times come from a file the
// test rewrites), against a fake school server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/school_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/atomic_file.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
using velquor::testing::Route;
using velquor::testing::SchoolServer;
namespace fs = std::filesystem;

// Milliseconds since the Unix epoch. The started_at text and the synced_at_ms value expected below
// both follow from it, so they change together.
constexpr std::uint64_t kStart = 1'714'557'600'000;  // 2024-05-01T10:00:00Z
// A bare JSON member without braces: call() puts the braces round the arguments, so further
// members are appended to it after a comma.
constexpr const char* kUser = R"("userId":7)";

// Two single-choice questions, whose right answers are A and B, and one code question. The CODE
// section is what makes has_code true in the summaries; P3 below, with no sections, gives false.
constexpr std::string_view kKey =
    R"({"placement_id":"P1","version_hash":"v1","given_time":1,"sections":[{"id":"S","source":"MCQ",)"
    R"("marking_type":"NONE","question_ids":["q1","q2"]},{"id":"C","source":"CODE","marking_type":"NONE",)"
    R"("question_ids":["c1"]}],"questions":{"q1":{"type":"SINGLE_CHOICE","correct":["A"],"explanation":"e"},)"
    R"("q2":{"type":"SINGLE_CHOICE","correct":["B"]}}})";

// The file the app's clock reads: "<wall> <monotonic>", replaced in one step.
class ClockFile {
public:
    // Writes at once, so the file exists before start() hands its path to a process.
    explicit ClockFile(fs::path file) : file_(std::move(file)) { write(); }
    // Moves both times by the same amount, as real time passing would. A running process and one
    // started later read the same file, so a test can let time go by while no process is up.
    void advance(std::uint64_t ms) {
        wall_ += ms;
        mono_ += ms;
        write();
    }
    std::string path() const { return file_.string(); }

private:
    // A process may read at any moment. Replacing the file whole keeps it from seeing an empty
    // file or only one of the two numbers.
    void write() { write_file_atomic(file_, std::to_string(wall_) + " " + std::to_string(mono_)); }
    fs::path file_;
    std::uint64_t wall_ = kStart;
    std::uint64_t mono_ = 5'000;
};

// Fixture for one data folder, one clock file and one fake school server per test. Processes are
// made in the test bodies, so they are gone before the folder and the server are.
class PlacementHeadless : public ::testing::Test {
protected:
    // Each process gets the same folder and clock: starting one after another has exited is a
    // restart on the same data, and starting two together gives two doors on it.
    HeadlessProcess start() { return HeadlessProcess(root.path(), {"--test-clock", clock.path()}); }

    // One call; its "ok" value, or the error text prefixed with "error: ".
    json::Value call(HeadlessProcess& p, const std::string& cmd, const std::string& args) {
        // The counter belongs to the fixture, not to a process, so an id handed out here is not
        // used again by a later process of the same test.
        const std::string id = std::to_string(++next_id);
        p.send(R"({"id":)" + id + R"(,"cmd":")" + cmd + R"(","args":{)" + args + "}}");
        json::Value line = p.answer(std::stoi(id), 30s);
        // An error comes back as a plain JSON string, so a test compares failures the same way as
        // results: TIME_UP reads as "error: TIME_UP", quotes included, once text() has written it
        // out.
        if (const json::Value* e = line.find("error")) return json::Value("error: " + e->as_string());
        // Relies on a line without "error" having "ok"; a command that returns nothing still
        // answers with an "ok" of null.
        return *line.find("ok");
    }
    std::string text(HeadlessProcess& p, const std::string& cmd, const std::string& args) {
        return json::write(call(p, cmd, args));
    }
    // The key must be present. The result is JSON text, so a string keeps its quotes and 1.0
    // differs from 1 in the comparisons.
    static std::string member(const json::Value& v, std::string_view key) { return json::write(*v.find(key)); }
    // For begins that are expected to succeed: the id is read straight from the answer, without a
    // check for an error.
    std::string begin(HeadlessProcess& p, std::string placement, int minutes) {
        const json::Value s = call(p, "offline_attempt_begin",
                                   std::string(kUser) + R"(,"input":{"placement_id":")" + placement +
                                       R"(","version_hash":"v1","given_minutes":)" + std::to_string(minutes) + "}");
        return s.find("id")->as_string();
    }
    // `rest` must start with its own comma, as it is joined directly after the id's closing quote.
    std::string with_id(const std::string& id, const std::string& rest = "") {
        return std::string(kUser) + R"(,"id":")" + id + "\"" + rest;
    }

    // Declared before clock, whose path is built from it; members are initialised in the order of
    // their declaration.
    velquor::testing::TempDir root;
    ClockFile clock{root / "clock"};
    SchoolServer school;
    int next_id = 0;
};

TEST_F(PlacementHeadless, AnAttemptFromBeginToSynchronisation) {
    school.test_key("P1", Route::ok(std::string(kKey)));
    HeadlessProcess p = start();
    // Quoted here, so it can be put into the arguments as a complete JSON string.
    const std::string base = "\"" + school.api_base() + "\"";
    EXPECT_EQ(text(p, "offline_test_download_key",
                   std::string(kUser) + R"(,"placementId":"P1","apiBase":)" + base + R"(,"token":"t","version":"v1")"),
              R"({"placement_id":"P1","version_hash":"v1","given_time":1,"has_code":true})");
    EXPECT_EQ(text(p, "offline_test_keys", kUser), R"([{"placement_id":"P1","version_hash":"v1","given_time":1,"has_code":true}])");

    const std::string id = begin(p, "P1", 1);
    EXPECT_EQ(id.size(), 26u);
    // The second begin asks for 30 minutes but gets the open attempt back with its first limit:
    // remaining_ms is 55000 further down, which is one minute less the five seconds passed.
    EXPECT_EQ(begin(p, "P1", 30), id) << "resumed";
    // Everything up to the finish and the last outcome happens at this instant, hence at_ms 5000
    // and synced_at_ms of kStart + 5000.
    clock.advance(5'000);
    EXPECT_EQ(text(p, "offline_attempt_answer", with_id(id, R"(,"sectionId":"S","questionId":"q1","answered":"A")")),
              "null");
    EXPECT_EQ(text(p, "offline_attempt_answer", with_id(id, R"(,"sectionId":"S","questionId":"q2","answered":"C")")),
              "null");
    EXPECT_EQ(text(p, "offline_attempt_save_draft",
                   with_id(id, R"(,"questionId":"c1","language":"py","code":"pass")")),
              "null");
    EXPECT_EQ(text(p, "offline_attempt_drafts", with_id(id, R"(,"questionId":"c1")")), R"({"py":"pass"})");
    const std::string submission = with_id(id, R"(,"sectionId":"C","questionId":"c1","language":"py","code":"x")");
    EXPECT_EQ(text(p, "offline_attempt_submit_code", submission), "null");
    // The same submission again, now with the verdict spelled out as null: leaving it out and
    // giving null must count as the same thing, or the list checked below would hold two entries.
    EXPECT_EQ(text(p, "offline_attempt_submit_code", submission + R"(,"verdict":null)"), "null");
    // The review carries the right answers, so it stays null until the attempt has ended; the same
    // call after the finish returns them.
    EXPECT_EQ(text(p, "offline_attempt_review", with_id(id)), "null") << "still running";

    const json::Value state = call(p, "offline_attempt_state", with_id(id));
    EXPECT_EQ(member(state, "elapsed_ms"), "5000");
    EXPECT_EQ(member(state, "remaining_ms"), "55000");
    // Seven calls that could change the attempt came before this, among them a begin that only
    // resumed and a repeated submission. A revision of 5 shows that not each call raises it.
    EXPECT_EQ(member(state, "revision"), "5");
    EXPECT_EQ(member(state, "code_submissions"), R"([{"section_id":"C","question_id":"c1","language":"py","code":"x","at_ms":5000,"verdict":null}])")
        << "submitted twice, kept once";

    const json::Value done = call(p, "offline_attempt_finish", with_id(id, R"(,"marked":["q2"])"));
    EXPECT_EQ(member(done, "status"), R"("ENDED")");
    EXPECT_EQ(member(done, "end_reason"), R"("SUBMITTED")");
    // q1's A matches the key, q2's C misses B and costs nothing, and the code question has no
    // verdict yet: 1.0 out of the 3.0 checked below as local_total.
    EXPECT_EQ(member(*done.find("result"), "marks_obtained"), "1.0");
    EXPECT_EQ(member(*done.find("result"), "coding_pending"), "true");
    EXPECT_EQ(text(p, "offline_attempt_review", with_id(id)),
              R"({"q1":{"correct":["A"],"explanation":"e","answered_correct":true},)"
              R"("q2":{"correct":["B"],"explanation":null,"answered_correct":false}})");

    const json::Value item = call(p, "offline_attempt_sync_item", with_id(id));
    EXPECT_EQ(member(item, "started_at"), R"("2024-05-01T10:00:00+00:00")");
    EXPECT_EQ(member(item, "local_marks"), "1.0");
    EXPECT_EQ(member(item, "local_total"), "3.0");
    // The item for the server leaves out the verdict member that the state shows for the same
    // submission.
    EXPECT_EQ(member(item, "code_submissions"), R"([{"section_id":"C","question_id":"c1","language":"py","code":"x","at_ms":5000}])");
    const json::Value out = call(p, "offline_attempt_outgoing", kUser);
    ASSERT_EQ(out.as_array().size(), 1u);
    EXPECT_EQ(out.as_array()[0], item);

    // Takes the outcome as raw JSON, because the command accepts two shapes: an object with a
    // "state", and an array whose first two places are the state and the reason.
    const auto apply = [&](const std::string& outcome) {
        return call(p, "offline_attempt_apply_outcome", with_id(id, R"(,"outcome":)" + outcome));
    };
    // The outcome names the revision it covers. With 6 recorded as synced nothing is newer, so the
    // attempt drops out of the outgoing list.
    EXPECT_EQ(member(apply(R"({"state":"open","revision":6})"), "synced_revision"), "6");
    EXPECT_EQ(text(p, "offline_attempt_outgoing", kUser), "[]") << "nothing new since";
    const json::Value refused = apply(R"(["refused","too late",null,null,0])");
    EXPECT_EQ(member(refused, "sync_state"), R"("refused")");
    EXPECT_EQ(member(refused, "sync_reason"), R"("too late")");
    // A refused attempt is not offered again by itself; it takes the explicit retry below to make
    // it due.
    EXPECT_EQ(text(p, "offline_attempt_outgoing", kUser), "[]");
    EXPECT_EQ(text(p, "offline_attempt_retry", with_id(id)), "null");
    EXPECT_EQ(call(p, "offline_attempt_outgoing", kUser).as_array().size(), 1u) << "due again after the retry";
    const json::Value judging = apply(R"({"state":"judging","revision":0,"server_started_at":"10:00"})");
    EXPECT_EQ(member(judging, "sync_state"), R"("judging")");
    EXPECT_EQ(member(judging, "server_started_at"), R"("10:00")");
    const json::Value judged = call(p, "offline_attempt_outgoing", kUser);
    // While judging, the attempt is still listed as outgoing, but its item no longer carries the
    // answers.
    EXPECT_EQ(member(judged.as_array().at(0), "answers"), "[]");
    const json::Value synced = apply(R"({"state":"ended","revision":0,"result":{"score":2}})");
    EXPECT_EQ(member(synced, "sync_state"), R"("synced")");
    EXPECT_EQ(member(synced, "server_result"), R"({"score":2})");
    EXPECT_EQ(member(synced, "synced_at_ms"), std::to_string(kStart + 5'000));
    EXPECT_EQ(text(p, "offline_attempt_outgoing", kUser), "[]");
    // An outcome without "state" is turned down while the arguments are read. The backslashes
    // belong to the C++ literal; the expected text is one JSON string.
    EXPECT_EQ(text(p, "offline_attempt_apply_outcome", with_id(id, R"(,"outcome":{"revision":1})")),
              "\"error: invalid args `outcome` for command `offline_attempt_apply_outcome`: missing field `state`\"");
}

TEST_F(PlacementHeadless, ExpiryResumeAfterRestartAndListOrder) {
    // Declared outside the block, as the ids must outlive the first process and be used with the
    // second.
    std::string expired, fresh, running;
    {
        HeadlessProcess p = start();
        expired = begin(p, "P1", 1);
        clock.advance(1'000);
        running = begin(p, "P2", 10);
        // The first attempt is now 1,000 + 74,000 = 75,000 ms old: its 60,000 ms limit plus 15,000
        // ms of grace. That instant still counts as inside, so nothing is closed and an answer is
        // taken.
        clock.advance(74'000);
        EXPECT_EQ(text(p, "offline_attempt_close_expired", kUser), "0") << "exactly at the limit plus grace";
        EXPECT_EQ(text(p, "offline_attempt_answer",
                       with_id(expired, R"(,"sectionId":"S","questionId":"q","answered":"A")")),
                  "null");
        // Closing the input lets the process end by itself; waiting for that keeps the two
        // processes from overlapping on the folder.
        p.close_input();
        ASSERT_TRUE(p.wait_exit(20s));
    }
    clock.advance(1);  // the app was closed meanwhile
    HeadlessProcess p = start();
    const json::Value state = call(p, "offline_attempt_state", with_id(expired));
    EXPECT_EQ(member(state, "elapsed_ms"), "75001") << "closed time counts";
    EXPECT_EQ(member(state, "past_grace"), "true");
    EXPECT_EQ(text(p, "offline_attempt_answer", with_id(expired, R"(,"sectionId":"S","questionId":"q","answered":"B")")),
              R"("error: TIME_UP")");

    fresh = begin(p, "P1", 1);
    EXPECT_NE(fresh, expired) << "begin ends the attempt past its grace and starts another";
    EXPECT_EQ(member(call(p, "offline_attempt_state", with_id(expired)), "end_reason"), R"("TIME_UP")");
    // Started 1,000 ms in, P2 is 74,001 ms into its ten minutes, so begin resumes it although this
    // call asks for one minute.
    EXPECT_EQ(begin(p, "P2", 1), running);

    // Takes the new P1 attempt to 75,001 ms, one past its limit and grace. P2 is then 149,002 ms
    // old, well inside ten minutes, and the first attempt has already ended, so just one is
    // closed.
    clock.advance(75'001);
    EXPECT_EQ(text(p, "offline_attempt_close_expired", kUser), "1") << "only the one-minute attempt";
    EXPECT_EQ(text(p, "offline_attempt_close_expired", kUser), "0");

    std::vector<std::string> listed;
    const json::Value list = call(p, "offline_attempt_list", kUser);
    for (const json::Value& s : list.as_array())
        listed.push_back(s.find("id")->as_string());
    // The starts lie at 75,001, 1,000 and 0 ms on the test's clock; neither the order of ids nor
    // whether an attempt has ended decides the place.
    EXPECT_EQ(listed, (std::vector<std::string>{fresh, running, expired})) << "latest start first";

    // A number that is no signed-in user gets the command's own message, while the wrong JSON type
    // in the next check fails as an invalid argument.
    EXPECT_EQ(text(p, "offline_attempt_list", R"("userId":0)"), R"("error: A signed-in student is needed.")");
    EXPECT_EQ(text(p, "offline_attempt_list", R"("userId":"7")"),
              "\"error: invalid args `userId` for command `offline_attempt_list`: invalid type: string \\\"7\\\", "
              "expected i64\"");
}

TEST_F(PlacementHeadless, KeyDownloadsAgainstTheSchoolServer) {
    school.test_key("P1", Route::status(403, R"({"message":"Ask your teacher."})"));
    // The body is not JSON, so there is no message to pass on and the refusal falls back to a
    // fixed text, unlike P1's, which repeats the server's words.
    school.test_key("P2", Route::status(409, "busy"));
    school.test_key("P3", Route::ok(R"({"placement_id":"P3","version_hash":"v","sections":[]})"));
    school.test_key_after_redirects("P4", 11, Route::ok("{}"));
    school.company_keys("C1", Route::ok(R"({"keys":[{"placement_id":"A","version_hash":"v","sections":[]},)"
                                        R"({"placement_id":"B","version_hash":"v","sections":[]},)"
                                        R"({"placement_id":"no-good"}]})"));
    HeadlessProcess p = start();
    // `version` is a raw piece of JSON, so the member can be left out, sent as null or given a
    // string.
    const auto download = [&](const std::string& id, const std::string& version) {
        return text(p, "offline_test_download_key",
                    std::string(kUser) + R"(,"placementId":")" + id + R"(","apiBase":")" + school.api_base() +
                        R"(","token":"secret-token")" + version);
    };
    EXPECT_EQ(download("P1", ""), R"("error: KEY_REFUSED:Ask your teacher.")");
    EXPECT_EQ(download("P2", R"(,"version":null)"),
              R"("error: KEY_REFUSED:That test can't be made available offline right now.")");
    // The space and the ampersand must be escaped in the request's query; the server's record is
    // checked for a+b%26c below. The key names no given_time, and the summary gives 0.
    EXPECT_EQ(download("P3", R"(,"version":"a b&c")"),
              R"({"placement_id":"P3","version_hash":"v","given_time":0,"has_code":false})");
    EXPECT_EQ(download("P4", ""), R"("error: Connect to the internet to make this test available offline.")");
    EXPECT_EQ(download("P-5", ""), R"("error: That test can't be made available offline.")");

    const std::string company = std::string(kUser) + R"(,"companyId":"C1","apiBase":")" + school.api_base() +
                                R"(","token":"secret-token","versions":{"A":"1"})";
    // The third key has neither version_hash nor sections. The command as a whole reports an
    // error, though the two keys ahead of it have been stored by then.
    EXPECT_EQ(text(p, "offline_company_download_keys", company),
              R"("error: The tests' data couldn't be read. Try again.")");
    std::vector<std::string> held;
    const json::Value keys = call(p, "offline_test_keys", kUser);
    for (const json::Value& k : keys.as_array())
        held.push_back(k.find("placement_id")->as_string());
    // P3 was stored before A and B yet comes last, so the list does not follow the order of
    // download. The failed downloads left no entries.
    EXPECT_EQ(held, (std::vector<std::string>{"A", "B", "P3"})) << "the keys before the bad one stay stored";

    bool saw_version = false;
    const auto requests = school.requests();
    for (const auto& r : requests) saw_version |= r.target == "/api/offline/tests/P3/key?version=a+b%26c";
    EXPECT_TRUE(saw_version);
    // The process is ended first, so its stderr and log files are complete when they are searched
    // for the token.
    p.close_input();
    ASSERT_TRUE(p.wait_exit(20s));
    EXPECT_EQ(p.stderr_text().find("secret-token"), std::string::npos);
    const fs::path logs = root / "data" / "logs";
    // Iterating over a folder that does not exist would throw, and the process need not have made
    // one.
    if (fs::exists(logs))
        for (const auto& entry : fs::recursive_directory_iterator(logs))
            if (entry.is_regular_file()) {
                EXPECT_EQ(velquor::testing::read_file(entry.path()).find("secret-token"), std::string::npos);
            }
}

// A kill in the middle of a stream of answers leaves the attempt readable,
// holding one of the answers sent (or the one before them).
TEST_F(PlacementHeadless, KilledWhileAnsweringKeepsAnAnswer) {
    std::string id;
    {
        HeadlessProcess p = start();
        id = begin(p, "P1", 0);
        ASSERT_EQ(text(p, "offline_attempt_answer", with_id(id, R"(,"sectionId":"S","questionId":"q","answered":"start")")),
                  "null");
        p.close_input();
        ASSERT_TRUE(p.wait_exit(20s));
    }
    // Starts with the answer acknowledged before the first kill, since a round may end before any
    // of its own is stored. It grows over the rounds, as a later round may still find an earlier
    // round's value.
    std::vector<std::string> sent{"start"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HeadlessProcess p = start();
        // The id the first of the 40 sends will get, as the loop raises next_id before using it.
        const int first = next_id + 1;
        for (int i = 0; i < 40; ++i) {
            const std::string value = "r" + std::to_string(round) + "-" + std::to_string(i);
            sent.push_back(value);
            p.send(R"({"id":)" + std::to_string(++next_id) + R"(,"cmd":"offline_attempt_answer","args":{)" +
                   with_id(id, R"(,"sectionId":"S","questionId":"q","answered":")" + value + "\"") + "}}");
        }
        (void)p.answer(first, 30s);  // writing has begun
        // Only the first answer has been waited for, so the kill can land anywhere among the other
        // 39.
        p.kill_now();

        HeadlessProcess again = start();
        const json::Value state = call(again, "offline_attempt_state", with_id(id));
        // An error would arrive as a string here; stopping now avoids following missing members in
        // the lookup below.
        ASSERT_TRUE(state.is_object()) << json::write(state);
        const std::string held = state.find("answers")->find("S|q")->find("answered")->as_string();
        EXPECT_NE(std::find(sent.begin(), sent.end(), held), sent.end()) << held;
        // This process must be gone before the next round starts its own on the same folder.
        again.close_input();
        ASSERT_TRUE(again.wait_exit(20s));
    }
}

// Two doors on one data folder begin the same placements at once: each
// placement ends with one started attempt, the one both doors were given.
TEST_F(PlacementHeadless, TwoInstancesBeginningTogetherOpenOneAttemptPerPlacement) {
    HeadlessProcess a = start();
    begin(a, "warm-up", 30);  // the vault's key is made before both write
    HeadlessProcess b = start();
    constexpr int kPlacements = 20;
    // Far above the ids call() hands out in this test, so the answers can't be mixed up. Both
    // doors use the same ids, which is fine as each has its own answers.
    constexpr int kFirstId = 5000;
    // Each placement goes to both doors one right after the other, and no answer is read until all
    // are sent, so the two work on the same placements at the same time.
    for (int n = 0; n < kPlacements; ++n)
        for (HeadlessProcess* door : {&a, &b})
            door->send(R"({"id":)" + std::to_string(kFirstId + n) + R"(,"cmd":"offline_attempt_begin","args":{)" +
                       kUser + R"(,"input":{"placement_id":"P)" + std::to_string(n) +
                       R"(","version_hash":"v1","given_minutes":30}}})");
    // A set, so the same id from both doors leaves one member and two different ids leave two.
    std::map<std::string, std::set<std::string>> given;  // by placement
    for (HeadlessProcess* door : {&a, &b})
        for (int n = 0; n < kPlacements; ++n) {
            const json::Value line = door->answer(kFirstId + n, 60s);
            ASSERT_NE(line.find("ok"), nullptr) << json::write(line);
            given["P" + std::to_string(n)].insert(line.find("ok")->find("id")->as_string());
        }
    std::map<std::string, int> started;
    // Asking one door is enough: the list comes from the shared folder and includes what the other
    // door began.
    const json::Value list = call(a, "offline_attempt_list", kUser);
    for (const json::Value& s : list.as_array())
        if (s.find("status")->as_string() == "STARTED") ++started[s.find("placement_id")->as_string()];
    // Both counts are needed: equal ids alone would not show a second started attempt left behind
    // in the folder. A placement absent from the list reads as 0 and fails.
    for (int n = 0; n < kPlacements; ++n) {
        const std::string placement = "P" + std::to_string(n);
        EXPECT_EQ(given[placement].size(), 1u) << placement << ": the doors were given different attempts";
        EXPECT_EQ(started[placement], 1) << placement;
    }
}

}  // namespace
