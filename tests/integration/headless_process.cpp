/*
 * Runs the program with --headless as a child process in a test's folder and talks to it over
 * pipes, one JSON text per line. Requests are written at once, but output is read only while
 * answer() or wait_for_events() waits. Both go through read_more(), which parses complete lines
 * into lines_. Lines are never taken out again, so answers and events can be looked up in any
 * order, and the lookups that do not wait see just what was read before. The destructor kills a
 * process that is still running.
 */
#include "headless_process.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "event_reference.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/run_temp_folder.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// The home folder exists (and stays empty) so nothing falls back to the real one.
fs::path prepare(const fs::path& root) {
    // These folders must exist before the child is spawned, because it starts in root and its
    // environment points into them. The data folder is only named here, not created.
    fs::create_directories(root / "home");
    fs::create_directories(root / "xdg-runtime");
    fs::create_directories(root / "tmp");
    // The XDG base directory rules ask for a runtime folder that only its owner can access, mode
    // 0700.
    fs::permissions(root / "xdg-runtime", fs::perms::owner_all, fs::perm_options::replace);
    return root / "data";
}


std::vector<std::string> door_args(const fs::path& root, std::vector<std::string> extra) {
    std::vector<std::string> args{"--headless", "--data-dir", (root / "data").string()};
    args.insert(args.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    return args;
}

// Every per-user place points into the test folder, and the session bus at
// nothing, so no real keyring is reached.
std::vector<std::pair<std::string, std::string>> door_env(const fs::path& root,
                                                          std::vector<std::pair<std::string, std::string>> extra) {
    std::vector<std::pair<std::string, std::string>> env{
        {"XDG_DATA_HOME", (root / "xdg").string()},
        {"TMPDIR", (root / "tmp").string()},
        {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
        {"XDG_RUNTIME_DIR", (root / "xdg-runtime").string()},
        {"HOME", (root / "home").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
    env.insert(env.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    return env;
}
}  // namespace

HeadlessProcess::HeadlessProcess(const fs::path& root, std::vector<std::string> extra_args)
    : HeadlessProcess(root, HeadlessProgram{VELQUOR_BIN, {}}, std::move(extra_args)) {}

HeadlessProcess::HeadlessProcess(const fs::path& root, HeadlessProgram program, std::vector<std::string> extra_args)
    : data_dir_(prepare(root)),
      child_(platform::spawn({.program = std::move(program.path),
                              .args = door_args(root, std::move(extra_args)),
                              .cwd = root,
                              .env = door_env(root, std::move(program.env)),
                              .stdin_mode = platform::Stdio::piped,
                              .stdout_mode = platform::Stdio::piped,
                              .stderr_mode = platform::Stdio::piped,
                              .kill_on_drop = true})) {
    // The pipe ends move out of the child object into this one, which writes, reads and closes
    // them from here on.
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
    err_.emplace(std::move(*child_.take_stderr()));
}

// Closing the input gives no time for an orderly exit: a process that has not ended by the next
// line is killed. A test that cares about the exit calls close_input() and wait_exit() itself. The
// blocking wait collects the child before stderr is let go.
HeadlessProcess::~HeadlessProcess() {
    close_input();
    if (!child_.try_wait()) child_.kill();
    child_.wait_blocking();
    err_.reset();
}

// The newline added here ends the request, so the line itself must not contain one.
void HeadlessProcess::send(std::string_view line) {
    std::string l(line);
    l += '\n';
    in_->write_all(l);
}

// Makes one read of at most limit. False means the end of the output; true can also mean that
// nothing came, so callers have to watch their own deadline.
bool HeadlessProcess::read_more(std::chrono::milliseconds limit) {
    char buf[65536];
    auto n = out_->read_for(buf, limit);
    if (!n) return true;       // nothing yet
    if (*n == 0) return false;  // end of output
    pending_.append(buf, *n);
    // A read may end in the middle of a line or bring several. From {"id":1}, a newline and {"id"
    // the first part becomes a line, and the rest stays in pending_ until its newline arrives.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(json::parse(std::string_view(pending_).substr(0, end)));
        pending_.erase(0, end + 1);
        // Every event the door sends is one the README's reference lists, as it lists it.
        if (lines_.back().find("event"))
            if (auto fault = event_reference_fault(lines_.back())) ADD_FAILURE() << *fault;
    }
    return true;
}

// Looks through everything read so far before reading more, so an answer that came early is found,
// and asking twice gives the same line. The first line with the id wins, which is why ids must not
// repeat within one process. The end of the output fails at once, without using up the limit.
json::Value HeadlessProcess::answer(const json::Value& id, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (const json::Value& line : lines_)
            if (const json::Value* got = line.find("id"); got && *got == id) return line;
        // The deadline is fixed at the start, so a stream of other lines can't stretch the wait.
        // Each read gets 200 ms at most, or less when less is left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !read_more(std::min(left, std::chrono::milliseconds(200))))
            throw std::runtime_error("no answer for id " + json::write(id) + "; stderr: " + stderr_text());
    }
}

// Ids written by hand through send() are not counted here, so a test that mixes both has to keep
// them apart.
int HeadlessProcess::send_call(std::string_view cmd, json::Object args) {
    const int id = ++next_id_;
    json::Object line{{"id", id}, {"cmd", std::string(cmd)}, {"args", json::Value(std::move(args))}};
    send(json::write(json::Value(std::move(line))));
    return id;
}

int HeadlessProcess::send_call_text(std::string_view cmd, std::string_view args_json) {
    const int id = ++next_id_;
    // The arguments go in as they are, so a test can send a spelling that a json::Value might not
    // keep. Only the command name is quoted and escaped.
    send(R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + json::write(json::Value(std::string(cmd))) +
         R"(,"args":)" + std::string(args_json) + "}");
    return id;
}

json::Value HeadlessProcess::call(const std::string& cmd, json::Object args, std::chrono::milliseconds limit) {
    return answer(send_call(cmd, std::move(args)), limit);
}

std::string HeadlessProcess::call_text(const std::string& cmd, const std::string& args_json,
                                       std::chrono::milliseconds limit) {
    const int id = send_call_text(cmd, args_json);
    const std::string line = json::write(answer(id, limit));
    const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
    EXPECT_TRUE(line.starts_with(prefix) && line.ends_with("}")) << line;
    // Cuts off the id and the closing brace: {"id":7,"ok":true} has 18 characters and its prefix
    // 8, so the 18 - 8 - 1 = 9 characters "ok":true remain.
    return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

// Builds the text that call_text() returns. The value must already be JSON, so a string needs its
// quotes, whereas answer_error() takes plain text and quotes it itself.
std::string answer_ok(const std::string& value) { return R"("ok":)" + value; }

std::string answer_error(const std::string& text) { return R"("error":)" + json::write(json::Value(text)); }

fs::path HeadlessProcess::temp_dir() const {
    // The app claims it as it starts, before it reads its first request.
    fs::path dir;
    // The data folder lies directly in root, so its parent is where prepare() made xdg-runtime.
    // Each try stores its result in dir, and the wait ends with the first that is not empty.
    if (!eventually([&] { return !(dir = run_temp_folder_of(pid(), data_dir_.parent_path() / "xdg-runtime")).empty(); }))
        throw std::runtime_error("the app holds no temp folder of its run");
    return dir;
}

std::vector<json::Value> HeadlessProcess::answer_ids() const {
    std::vector<json::Value> out;
    for (const json::Value& line : lines_)
        if (const json::Value* id = line.find("id")) out.push_back(*id);
    return out;
}

// Does not read from the process: these are the events that came in during earlier waits, oldest
// first.
std::vector<json::Value> HeadlessProcess::events() const {
    std::vector<json::Value> out;
    for (const json::Value& line : lines_)
        if (line.find("event")) out.push_back(line);
    return out;
}

// The condition gets every event since the start, not only new ones, so a test that counts must
// include those from before this call. It may already hold before anything is read.
bool HeadlessProcess::wait_for_events(const std::function<bool(const std::vector<json::Value>&)>& done,
                                      std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done(events())) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !read_more(std::min(left, std::chrono::milliseconds(200)))) return done(events());
    }
}

void HeadlessProcess::close_input() {
    if (in_) in_->close();
}

// Only waits, so the caller first closes the input or sends a signal. An empty result means the
// process was still running when the limit ran out.
std::optional<platform::ExitStatus> HeadlessProcess::wait_exit(std::chrono::milliseconds limit) {
    std::optional<platform::ExitStatus> status;
    (void)eventually([&] { return (status = child_.try_wait()).has_value(); }, limit, std::chrono::milliseconds(20));
    // Ended: what it wrote last is in stderr_text too.
    if (status) (void)err_->wait_for_end(std::chrono::seconds(5));
    return status;
}

// Ends the process without any chance to clean up and returns its status once it is gone. The wait
// for the rest of stderr is limited, so a pipe that something else still holds open can't hang the
// test.
platform::ExitStatus HeadlessProcess::kill_now() {
    child_.kill();
    const platform::ExitStatus status = child_.wait_blocking();
    (void)err_->wait_for_end(std::chrono::seconds(5));
    return status;
}

std::string HeadlessProcess::stderr_text() const { return err_->text(); }

}  // namespace velquor::testing
