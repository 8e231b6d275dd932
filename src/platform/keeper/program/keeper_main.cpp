// velquor-keeper: how the app starts a program that needs more than
// posix_spawn gives (a death tied to the app, a controlling terminal, or a
// tree that ends with the run). See keeper_start.hpp for what it is told.
//
// Built static and without the app's libraries, so that it starts fast.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/keeper/program/keeper_start.hpp"
#include "platform/keeper/program/keeper_tree.hpp"

extern char** environ;

namespace velquor::keeper {

void report_failure(int err) {
    const Report r{Report::kFailed, err};
    const char* p = reinterpret_cast<const char*>(&r);
    std::size_t left = sizeof r;
    while (left > 0) {
        const ssize_t n = ::write(kReportFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

int exec_program(const Start& start) {
    ExecFailures failures;
    for (const std::string& path : start.paths) {
        ::execve(path.c_str(), start.argv.data(), environ);
        if (!failures.try_next(errno)) break;
    }
    return failures.error();
}

}  // namespace velquor::keeper

namespace {

using namespace velquor::keeper;

[[noreturn]] void usage() {
    static const char text[] = "velquor-keeper: started by the app only\n";
    ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
    std::_Exit(125);
}

bool parse(int argc, char** argv, Start& start) {
    if (argc < 4) return false;
    const std::string_view mode = argv[1];
    if (mode != "exec" && mode != "tree") return false;
    start.tree = mode == "tree";
    char* end = nullptr;
    errno = 0;
    const long app = std::strtol(argv[2], &end, 10);
    if (errno != 0 || !end || *end != '\0' || app <= 0) return false;
    start.app = static_cast<pid_t>(app);
    int i = 3;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "--tty") {
            start.tty = true;
        } else if (a == "--die-with-app") {
            start.die_with_app = true;
        } else if (a == "--watch-app") {
            start.watch_app = true;
        } else if (a.starts_with("--record=")) {
            start.record_folder = a.substr(9);
        } else if (a.starts_with("--path=")) {
            start.paths.emplace_back(a.substr(7));
        } else {
            return false;
        }
    }
    if (i + 1 >= argc || start.paths.empty()) return false;
    for (++i; i < argc; ++i) start.argv.push_back(argv[i]);
    start.argv.push_back(nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Start start;
    if (!parse(argc, argv, start) || ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) < 0) usage();
    if (start.tree) run_tree(start);

    if (start.die_with_app) {
        // The app's spawning thread is this process's parent; a death
        // signal set after it ended would never come.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) {
            report_failure(errno);
            return 127;
        }
        if (::getppid() != start.app) return 127;
    }
    if (start.tty && ::ioctl(0, TIOCSCTTY, 0) < 0) {
        report_failure(errno);
        return 127;
    }
    report_failure(exec_program(start));
    return 127;
}
