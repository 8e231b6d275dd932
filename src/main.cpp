// Process entry of the native side.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/command_line.hpp"
#include "app/run_headless.hpp"
#include "app/open_window.hpp"
#include "util/error.hpp"

namespace {

// The status of a start-up that cannot go on (no thread for the context or
// the runtime), as when the context fails on its thread.
constexpr int kStartFailedStatus = 101;

int usage() {
    std::fputs("usage: velquor [--headless [--test-clock FILE]] [--data-dir DIR]\n", stderr);
    return 2;
}

bool display_present() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

int run(int argc, char** argv) {
    const velquor::app::CommandLine line = velquor::app::read_command_line({argv + 1, argv + argc});
    if (line.malformed) return usage();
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
        return velquor::app::open_window(window);
    }
    velquor::app::HeadlessOptions options;
    options.data_dir = line.data_dir;
    options.test_clock = line.test_clock;
    options.test_toolchain_sources = line.test_toolchain_sources;
    return velquor::app::run_headless(options, /*stdin*/ 0, /*stdout*/ 1);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "velquor: %s\n", velquor::describe(std::current_exception()).c_str());
        return kStartFailedStatus;
    }
}
