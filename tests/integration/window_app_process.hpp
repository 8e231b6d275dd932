#pragma once
// The app with the window self-test front end, started on a given X display
// with every per-user folder under a temp root, no session bus, and an
// opener ("xdg-open") that only notes what it gets.
//
//   XvfbDisplay x;
//   WindowAppProcess app(tmp.path(), x.name());
//   auto report = app.wait_for_report();          // the page's selftest-report.json
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/pipe_text.hpp"
#include "platform/process.hpp"
#include "util/json/value.hpp"

namespace velquor::testing {

class WindowAppProcess {
public:
    // Private: a runtime folder of its own under the root; None: no
    // XDG_RUNTIME_DIR, as in su and ssh sessions.
    enum class RuntimeDir { Private, None };

    // `bus`: a session bus address for the app; none by default. `program`:
    // the test app itself by default.
    WindowAppProcess(const std::filesystem::path& root, const std::string& display, const std::string& bus = "",
                     const std::filesystem::path& program = VELQUOR_WINDOW_TEST_APP,
                     RuntimeDir runtime_dir = RuntimeDir::Private,
                     const std::vector<std::pair<std::string, std::string>>& more_env = {});
    ~WindowAppProcess();

    std::filesystem::path data_dir() const;
    // The report the self-test page writes once its checks are done.
    json::Value wait_for_report(std::chrono::milliseconds limit);
    std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds limit);
    bool running();
    pid_t pid() const { return child_.pid(); }
    // What the desktop's opener was asked to open, one line each.
    std::string opened() const;
    std::string stderr_text() const;

private:
    std::filesystem::path root_;
    platform::Child child_;
    std::optional<PipeText> err_;
};

// The app's data folder for a WindowAppProcess under `root`, made first so
// that a test can put its markers there before the start.
std::filesystem::path make_window_data_folder(const std::filesystem::path& root);

// The test app put in `root`/installed/velquor, as an installed program that
// an update can replace and a restart starts again. Linked: a second name of
// the built file where the folder allows it, else a copy. Copied: a file of
// its own, for a test whose roll-back ends every process that runs the new
// build's file (through a link, the windows of the tests beside it run it).
enum class Installed { Linked, Copied };
std::filesystem::path install_window_test_app(const std::filesystem::path& root, Installed installed = Installed::Linked);

}  // namespace velquor::testing
