// Process entry of the native side.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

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

struct CommandLine {
    bool headless = false;
    velquor::app::HeadlessOptions options;
    bool malformed = false;
};

// Launchers add arguments of their own (file or URL lists, "--"): anything
// other than the two options is left alone, and after "--" nothing is read.
CommandLine read_command_line(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--data-dir") {
            if (i + 1 >= argc) {
                line.malformed = true;
                break;
            }
            line.options.data_dir = argv[++i];
        } else if (arg == "--test-clock") {
            if (i + 1 >= argc) {
                line.malformed = true;
                break;
            }
            line.options.test_clock = argv[++i];
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            line.options.data_dir = std::string(arg.substr(std::strlen("--data-dir=")));
        }
    }
    if (line.options.data_dir && line.options.data_dir->empty()) line.malformed = true;
    if (!line.headless && line.options.test_clock) line.malformed = true;  // never in the window
    return line;
}

int run(int argc, char** argv) {
    const CommandLine line = read_command_line(argc, argv);
    if (line.malformed) return usage();
    // A reader that goes away must not kill the process mid-exit.
    std::signal(SIGPIPE, SIG_IGN);
    if (!line.headless) {
        if (!display_present()) {
            std::fputs("velquor: no display found; use --headless\n", stderr);
            return 2;
        }
        velquor::app::WindowOptions window;
        window.data_dir = line.options.data_dir;
        window.argv.assign(argv, argv + argc);
        return velquor::app::open_window(window);
    }
    return velquor::app::run_headless(line.options, /*stdin*/ 0, /*stdout*/ 1);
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
