// Synchronous commands through `velquor --headless` are answered in the order
// they came, the store's among them; an asynchronous one answers when its
// work ends, never before a synchronous one sent ahead of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/lock_holder.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;

struct Sent {
    std::string id;
    bool sync;
};

// The ids of `sent` in the order their answers came.
std::vector<std::string> answered_order(const HeadlessProcess& p, const std::vector<Sent>& sent) {
    std::vector<std::string> order;
    for (const json::Value& id : p.answer_ids()) {
        const std::string text = json::write(id);
        if (std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.id == text; })) order.push_back(text);
    }
    return order;
}

// Every synchronous answer in the order sent, and every answer after the
// synchronous ones sent before it.
void expect_in_order(const std::vector<Sent>& sent, const std::vector<std::string>& order) {
    ASSERT_EQ(order.size(), sent.size());
    std::vector<std::string> sync_sent, sync_answered;
    for (const Sent& s : sent)
        if (s.sync) sync_sent.push_back(s.id);
    for (const std::string& id : order)
        if (std::find(sync_sent.begin(), sync_sent.end(), id) != sync_sent.end()) sync_answered.push_back(id);
    EXPECT_EQ(sync_answered, sync_sent);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto at = std::find(order.begin(), order.end(), sent[i].id) - order.begin();
        for (std::size_t j = 0; j < i; ++j) {
            if (!sent[j].sync) continue;
            const auto before = std::find(order.begin(), order.end(), sent[j].id) - order.begin();
            EXPECT_LT(before, at) << sent[i].id << " was answered before " << sent[j].id;
        }
    }
}

// The README's three commands, a hundred rounds sent at once as a script
// would, and again among the store's reads and changes: a read after a
// change sees it.
TEST(SyncOrderHeadless, TheReadmesThreeCommandsAndTheStoresAreAnsweredInTheOrderTheyCame) {
    velquor::testing::TempDir root;
    HeadlessProcess p(root.path());
    struct Call {
        const char* cmd;
        const char* args;
        bool sync;
    };
    const std::vector<Call> readme = {
        {"get_platform", "{}", true}, {"get_theme", "{}", true}, {"get_available_languages", "{}", false}};
    const std::vector<Call> with_the_store = {
        {"get_platform", "{}", true},
        {"set_theme", R"({"theme":"dark"})", true},
        {"get_theme", "{}", true},
        {"store_data", R"({"key":"k","value":"written"})", true},
        {"get_available_languages", "{}", false},
        {"get_data", R"({"key":"k"})", true},
        {"delete_data", R"({"key":"k"})", true},
        {"get_all_keys", "{}", true},
        {"set_theme", R"({"theme":"light"})", true},
    };
    for (const auto* calls : {&readme, &with_the_store}) {
        SCOPED_TRACE(calls == &readme ? "the README's three" : "among the store's");
        std::vector<Sent> sent;
        for (int round = 0; round < 100; ++round)
            for (const Call& c : *calls) sent.push_back({std::to_string(p.send_call_text(c.cmd, c.args)), c.sync});
        (void)p.answer(json::Value(std::stoll(sent.back().id)));
        for (const Sent& s : sent) (void)p.answer(json::Value(std::stoll(s.id)));
        expect_in_order(sent, answered_order(p, sent));
        if (calls == &with_the_store) {
            for (std::size_t i = 0; i < sent.size(); i += calls->size()) {
                EXPECT_EQ(json::write(p.answer(json::Value(std::stoll(sent[i + 2].id)))),
                          "{\"id\":" + sent[i + 2].id + ",\"ok\":\"dark\"}");
                EXPECT_EQ(json::write(p.answer(json::Value(std::stoll(sent[i + 5].id)))),
                          "{\"id\":" + sent[i + 5].id + ",\"ok\":\"written\"}");
            }
        }
    }
}

// The README's example as it stands: the three lines, then the end of input.
TEST(SyncOrderHeadless, TheReadmesExampleAnswersOneTwoThree) {
    velquor::testing::TempDir root;
    HeadlessProcess p(root.path());
    p.send(R"({"id":1,"cmd":"get_platform","args":{}})");
    p.send(R"({"id":2,"cmd":"get_theme","args":{}})");
    p.send(R"({"id":3,"cmd":"get_available_languages","args":{}})");
    p.close_input();
    EXPECT_EQ(json::write(p.answer(3)), R"({"id":3,"ok":["c","cpp","java","javascript","php","python"]})");
    EXPECT_EQ(json::write(p.answer(1)), R"({"id":1,"ok":"linux"})");
    EXPECT_EQ(json::write(p.answer(2)), R"({"id":2,"ok":"light"})");
    const std::vector<json::Value> ids = p.answer_ids();
    EXPECT_EQ(json::write(json::Value(json::Array(ids))), "[1,2,3]");
    const auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0) << p.stderr_text();
}

// A change waiting for the store's lock, which another instance holds,
// holds up only what must come after it: the answers of a batch that are
// ready before it (a synchronous one sent ahead of it, an asynchronous one
// that ended) reach the reader while it still waits; the synchronous one
// sent after it keeps its place. Its suite's name puts it where the test
// builds take --test-lock-wait.
TEST(LockWaitHeadless, ReadyAnswersReachTheReaderWhileALaterChangeWaitsForTheLock) {
    velquor::testing::TempDir root;
    // A bound no run reaches: the change waits until the holder lets go.
    HeadlessProcess p(root.path(), {"--test-lock-wait", "3600000"});
    EXPECT_EQ(json::write(p.call("get_platform")), R"({"id":1,"ok":"linux"})");  // the set-up is done
    velquor::testing::LockHolder other(p.data_dir() / "store.json.lock", velquor::testing::LockHolder::Running);

    // One write, so the door reads the four as one batch.
    p.send(R"({"id":101,"cmd":"get_platform","args":{}})" "\n"
           R"({"id":102,"cmd":"get_available_languages","args":{}})" "\n"
           R"({"id":103,"cmd":"store_data","args":{"key":"k","value":"v"}})" "\n"
           R"({"id":104,"cmd":"get_theme","args":{}})");
    // Limits far above a loaded machine's time: only a held answer reaches them.
    EXPECT_EQ(json::write(p.answer(101, 60s)), R"({"id":101,"ok":"linux"})");
    EXPECT_EQ(json::write(p.answer(102, 60s)), R"({"id":102,"ok":["c","cpp","java","javascript","php","python"]})");
    std::vector<std::string> read_while_held;
    for (const json::Value& id : p.answer_ids()) read_while_held.push_back(json::write(id));
    EXPECT_EQ(std::count(read_while_held.begin(), read_while_held.end(), "103"), 0) << "the change did not wait";

    other.release();
    EXPECT_EQ(json::write(p.answer(103, 60s)), R"({"id":103,"ok":null})");
    EXPECT_EQ(json::write(p.answer(104, 60s)), R"({"id":104,"ok":"light"})");
    std::vector<std::string> order;
    for (const json::Value& id : p.answer_ids())
        if (const std::string text = json::write(id); text == "103" || text == "104") order.push_back(text);
    EXPECT_EQ(order, (std::vector<std::string>{"103", "104"}));
    EXPECT_EQ(p.call_text("get_data", R"({"key":"k"})"), velquor::testing::answer_ok(R"("v")"));
}

}  // namespace
