// Process entry of the native side.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "app/run_headless.hpp"
#include "app/open_window.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    velquor::app::HeadlessOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--data-dir" && i + 1 < argc) {
            options.data_dir = argv[++i];
        } else if (arg == "--test-clock" && i + 1 < argc) {
            options.test_clock = argv[++i];
        } else if (arg.rfind("--data-dir=", 0) == 0) {
            options.data_dir = std::string(arg.substr(std::strlen("--data-dir=")));
        } else {
            return usage();
        }
    }
    if (options.data_dir && options.data_dir->empty()) return usage();
    if (!headless && options.test_clock) return usage();  // never in the window
    if (!headless) {
        if (!display_present()) {
            std::fputs("velquor: no display found; use --headless\n", stderr);
            return 2;
        }
        std::signal(SIGPIPE, SIG_IGN);
        velquor::app::WindowOptions window;
        window.data_dir = options.data_dir;
        window.argv.assign(argv, argv + argc);
        return velquor::app::open_window(window);
    }
    // A reader that goes away must not kill the process mid-exit.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    return velquor::app::run_headless(options, std::cin, /*stdout*/ 1);
}
