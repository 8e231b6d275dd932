// Process entry of the native side.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/run_headless.hpp"
#include "app/open_window.hpp"
#include "app/new_build_start.hpp"
#include "app/window_module_abi.hpp"
#include "app/self_check.hpp"
#include "config/package_info.hpp"
#include "platform/large_blocks.hpp"
#include "util/error.hpp"

namespace {

// The status of a start-up that cannot go on (no thread for the context or
// the runtime), as when the context fails on its thread.
constexpr int kStartFailedStatus = 101;

// The usage; the test clock is named only where the build takes it.
std::string usage() {
    const bool clock = velquor::app::test_options_of_this_build().test_clock;
    std::string text = clock ? "usage: velquor [--headless [--test-clock FILE] [--test-lock-wait MS]]"
                               " [--data-dir DIR]\n"
                             : "usage: velquor [--headless] [--data-dir DIR]\n";
    text +=
        "       velquor --help | --version | --self-check\n"
        "Opens the app's window; without a display, use --headless.\n"
        "  --headless        no window: one JSON command per line on standard input,\n"
        "                    one JSON answer or event per line on standard output\n"
        "  --data-dir DIR    the app's data folder (default: $XDG_DATA_HOME/app.velquor.desk)\n"
        "  --self-check      checks that this build runs here (its window module, the\n"
        "                    libraries it opens when needed, its keeper) without a window,\n"
        "                    then prints the version\n";
    if (clock) {
        text += "  --test-clock FILE tests only: the app's clocks read from FILE\n";
        text += "  --test-lock-wait MS tests only: how long another instance's lock is waited for\n";
    }
    text += "Other arguments (a launcher's files or addresses) are ignored.\n";
    return text;
}

// A wrong command line: what is wrong, then the usage, on standard error.
int usage_error(const std::string& fault) {
    const std::string text = "velquor: " + fault + "\n" + usage();
    std::fputs(text.c_str(), stderr);
    return 2;
}

// Arguments a launcher adds change nothing; naming them keeps a mistyped
// option from passing unnoticed.
void note_ignored(const std::vector<std::string>& ignored) {
    if (ignored.empty()) return;
    std::string note = "velquor: ignored:";
    for (const std::string& arg : ignored) note += " " + arg;
    note += "\n";
    std::fputs(note.c_str(), stderr);
}

// "velquor 1.0.11".
std::string version_line() {
    const velquor::config::PackageInfo package = velquor::config::built_in_package_info();
    const auto& v = package.version;
    return package.package_name + " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.patch);
}

bool display_present() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

int run(int argc, char** argv) {
    // The watcher of a new build's start, which the app starts itself.
    if (const auto status = velquor::app::run_update_watcher_if_asked(argc, argv)) return *status;
    const velquor::app::CommandLine line = velquor::app::read_command_line({argv + 1, argv + argc});
    if (line.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("%s\n", version_line().c_str());
        return 0;
    }
    if (line.self_check) return velquor::app::run_self_check(version_line());
    if (line.malformed) return usage_error(line.fault);
    note_ignored(line.ignored);
    // A reader that goes away must not kill the process mid-exit.
    std::signal(SIGPIPE, SIG_IGN);
    if (!line.headless) {
        if (!display_present()) {
            std::fputs("velquor: no display found; use --headless\n", stderr);
            return 2;
        }
        velquor::app::WindowOptions window;
        window.data_dir = line.data_dir;
        window.argv.assign(argv, argv + argc);
        // Before any thread and before the module loads: a module that
        // cannot load, or crashes as it does, is judged too.
        velquor::app::watch_this_window_start(window.argv);
        // A module that cannot load, a set-up that fails: a new build's fault.
        return velquor::app::note_start_status(velquor::app::open_window(window));
    }
    velquor::app::HeadlessOptions options;
    options.data_dir = line.data_dir;
    options.test_clock = line.test_clock;
    options.test_lock_wait = line.test_lock_wait;
    options.test_toolchain_sources = line.test_toolchain_sources;
    return velquor::app::run_headless(options, /*stdin*/ 0, /*stdout*/ 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: what a large command freed goes back to the system,
    // so the next one starts from what a fresh door holds.
    (void)velquor::platform::give_large_blocks_mappings_of_their_own();
    try {
        return run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", velquor::describe(std::current_exception()).c_str());
        return kStartFailedStatus;
    }
}
