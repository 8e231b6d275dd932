#include "window_app_process.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fixtures/eventually.hpp"
#include "platform/app_folders.hpp"
#include "util/json/reader.hpp"

namespace velquor::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The desktop's opener, replaced by one that notes what it was given.
fs::path fake_opener(const fs::path& root) {
    // Returns the folder rather than the script, because the caller puts it on the search path.
    fs::create_directories(root / "bin");
    const fs::path opener = root / "bin" / "xdg-open";
    // Appends one line per argument, so several openings add up in one file. The stream is a
    // temporary and is closed when this statement ends.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (root / "opened.txt").string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    return root / "bin";
}

platform::Command command_for(const fs::path& root, const std::string& display, const std::string& bus,
                              const fs::path& program, WindowAppProcess::RuntimeDir runtime_dir,
                              const std::vector<std::pair<std::string, std::string>>& more_env) {
    for (const char* dir : {"home", "xdg-data", "xdg-config", "xdg-cache", "tmp"}) fs::create_directories(root / dir);
    const char* path = std::getenv("PATH");
    const std::string search = fake_opener(root).string() + ":" + (path ? path : "/usr/bin:/bin");
    fs::create_directories(root / "xdg-runtime");
    // A runtime folder must be accessible to its owner alone, so the mode is replaced, not added
    // to. It is prepared even when the variable below is left empty.
    fs::permissions(root / "xdg-runtime", fs::perms::owner_all, fs::perm_options::replace);
    platform::Command command{.program = program.string(),
            .cwd = root,
            .env = {{"DISPLAY", display},
                    {"PATH", search},
                    {"WAYLAND_DISPLAY", ""},
                    {"GDK_BACKEND", "x11"},
                    {"HOME", (root / "home").string()},
                    {"TMPDIR", (root / "tmp").string()},
                    {"XDG_DATA_HOME", (root / "xdg-data").string()},
                    {"XDG_CONFIG_HOME", (root / "xdg-config").string()},
                    {"XDG_CACHE_HOME", (root / "xdg-cache").string()},
                    {"XDG_RUNTIME_DIR",
                     runtime_dir == WindowAppProcess::RuntimeDir::Private ? (root / "xdg-runtime").string() : ""},
                    {"DBUS_SESSION_BUS_ADDRESS", bus.empty() ? "unix:path=" + (root / "no-bus").string() : bus},
                    {"NO_AT_BRIDGE", "1"},
                    {"LIBGL_ALWAYS_SOFTWARE", "1"},
                    // GTK and WebKit keep caches for the whole process; with
                    // sanitizers on they would all count as leaks. Freed
                    // memory is overwritten, so that code the sanitizer does
                    // not see (GTK's, the C++ library's) fails where it reads
                    // what was freed.
                    {"ASAN_OPTIONS", "detect_leaks=0:max_free_fill_size=4096"}},
            .stderr_mode = platform::Stdio::piped,
            .kill_on_drop = true,
            .die_with_app = true};
    command.env.insert(command.env.end(), more_env.begin(), more_env.end());
    return command;
}

}  // namespace

WindowAppProcess::WindowAppProcess(const fs::path& root, const std::string& display, const std::string& bus,
                                   const fs::path& program, RuntimeDir runtime_dir,
                                   const std::vector<std::pair<std::string, std::string>>& more_env)
    : root_(root), child_(platform::spawn(command_for(root, display, bus, program, runtime_dir, more_env))) {
    // The dereference relies on command_for asking for a piped error stream.
    err_.emplace(std::move(*child_.take_stderr()));
}

WindowAppProcess::~WindowAppProcess() {
    // A child that already ended is not killed, but it is waited for either way. The collector
    // goes last, once the process is gone.
    if (!child_.try_wait()) child_.kill();
    child_.wait_blocking();
    err_.reset();
}

fs::path WindowAppProcess::data_dir() const { return root_ / "xdg-data" / platform::kAppIdentifier; }

json::Value WindowAppProcess::wait_for_report(std::chrono::milliseconds limit) {
    const fs::path report = data_dir() / "selftest-report.json";
    // Waiting also stops when the child ends, so a crash is noticed before the limit. The second
    // check tells the two apart: a child that wrote its report and then ended still counts as a
    // success.
    if (!eventually([&] { return fs::exists(report) || child_.try_wait(); }, limit, std::chrono::milliseconds(200)) ||
        !fs::exists(report))
        throw std::runtime_error("no self-test report; stderr: " + stderr_text());
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

std::optional<platform::ExitStatus> WindowAppProcess::wait_exit(std::chrono::milliseconds limit) {
    std::optional<platform::ExitStatus> status;
    (void)eventually([&] { return (status = child_.try_wait()).has_value(); }, limit, std::chrono::milliseconds(50));
    // Ended: what it wrote last is in stderr_text too.
    if (status) (void)err_->wait_for_end(std::chrono::seconds(5));
    return status;
}

// Before anything was opened the file does not exist, and the result is an empty string.
std::string WindowAppProcess::opened() const {
    std::ifstream in(root_ / "opened.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WindowAppProcess::running() { return !child_.try_wait().has_value(); }

std::string WindowAppProcess::stderr_text() const { return err_->text(); }

// Builds the same path as data_dir(), so a test can put files there before the program starts.
fs::path make_window_data_folder(const fs::path& root) {
    const fs::path data = root / "xdg-data" / platform::kAppIdentifier;
    fs::create_directories(data);
    return data;
}

fs::path install_window_test_app(const fs::path& root, Installed installed) {
    const fs::path folder = root / "installed";
    fs::create_directories(folder);
    const fs::path program = folder / "velquor";
    // Starts out as an error so that a plain copy skips the link and goes straight to copying. A
    // successful link clears it; a failed one, as between two file systems, leaves it set and
    // falls back to the copy.
    std::error_code linked = std::make_error_code(std::errc::operation_not_permitted);
    if (installed == Installed::Linked) fs::create_hard_link(VELQUOR_WINDOW_TEST_APP, program, linked);
    if (linked) fs::copy_file(VELQUOR_WINDOW_TEST_APP, program);
    return program;
}

}  // namespace velquor::testing
