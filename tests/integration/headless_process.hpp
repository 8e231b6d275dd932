#pragma once
// Runs the built `velquor --headless` as a child process with its data,
// XDG data and home folders under a temp root, and talks its line protocol.
//
//   HeadlessProcess p(tmp.path());
//   p.send(R"({"id":1,"cmd":"get_theme","args":{}})");
//   json::Value answer = p.answer(1);          // {"id":1,"ok":"light"}
//   p.close_input();
//   EXPECT_EQ(p.wait_exit()->code(), 0);
//
//   EXPECT_EQ(p.call_text("get_data", R"({"key":"x"})"), answer_ok("null"));
//   EXPECT_EQ(p.call_text("get_data", "{}"), answer_error("invalid args ..."));
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pipe.hpp"
#include "fixtures/pipe_text.hpp"
#include "platform/process.hpp"
#include "util/json/value.hpp"

namespace velquor::testing {

// Another program speaking the same door (a test host), with its own
// environment entries added.
struct HeadlessProgram {
    std::string path;
    std::vector<std::pair<std::string, std::string>> env;
};

class HeadlessProcess {
public:
    // extra_args follow "--headless --data-dir D" (e.g. "--test-clock", file).
    explicit HeadlessProcess(const std::filesystem::path& root, std::vector<std::string> extra_args = {});
    HeadlessProcess(const std::filesystem::path& root, HeadlessProgram program,
                    std::vector<std::string> extra_args = {});
    ~HeadlessProcess();

    // Writes one request line (a line end is added).
    void send(std::string_view line);
    // The answer line whose "id" equals id, reading on until it comes.
    // Throws std::runtime_error when it does not come within the limit.
    json::Value answer(const json::Value& id, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends one call now under the next id of this process and gives that
    // id; answer(id) reads its answer later, so calls can be under way side
    // by side.
    int send_call(std::string_view cmd, json::Object args = {});
    // The same with the arguments as JSON text, sent as they stand.
    int send_call_text(std::string_view cmd, std::string_view args_json = "{}");
    // Sends one call under the next id of this process and gives its whole
    // answer line ({"id":…,"ok":…} or {"id":…,"error":…}).
    json::Value call(const std::string& cmd, json::Object args = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The same with the arguments as JSON text, sent as they stand; the
    // answer without its id: `"ok":…` or `"error":…`, for answer_ok and
    // answer_error to compare with.
    std::string call_text(const std::string& cmd, const std::string& args_json,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every event line read so far.
    std::vector<json::Value> events() const;
    // The ids of the answer lines read so far, in the order they came.
    std::vector<json::Value> answer_ids() const;
    // Reads on until the events read so far satisfy `done` (given them all);
    // false when that has not happened within the limit.
    bool wait_for_events(const std::function<bool(const std::vector<json::Value>&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Ends the input, as a closed window ends the desktop app.
    void close_input();
    // The exit status, or nullopt when the process still runs after limit.
    std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string stderr_text() const;
    // Ends the process at once (SIGKILL to its group) and reaps it.
    platform::ExitStatus kill_now();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    pid_t pid() const { return child_.pid(); }
    // This run's private temp folder (in the test's runtime folder), found
    // through the process's open folders; throws when there is none.
    std::filesystem::path temp_dir() const;

private:
    bool read_more(std::chrono::milliseconds limit);

    std::filesystem::path data_dir_;
    platform::Child child_;
    std::optional<platform::PipeWriter> in_;
    std::optional<platform::PipeReader> out_;
    std::string pending_;
    int next_id_ = 0;
    std::vector<json::Value> lines_;
    std::optional<PipeText> err_;
};

// What call_text gives for an answer of the JSON text `value`, and for an
// error of `text` (written as the door writes it, escapes included).
std::string answer_ok(const std::string& value);
std::string answer_error(const std::string& text);

}  // namespace velquor::testing
