/*
 * Starts programs in two ways: as a detached grandchild through two forks, or by replacing this
 * process's image. Both first copy their strings and build null-terminated pointer arrays over the
 * copies, because execve takes non-const char pointers. The environment they pass on can come from
 * environment_without.
 */
#include "platform/detached_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/quit_signals.hpp"
#include "util/os_error.hpp"

extern char** environ;

namespace velquor::platform {
namespace {

// The pointers lead into `strings`, which must therefore outlive the result and stay unchanged
// until execve; the trailing null marks the array's end.
std::vector<char*> exec_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

pid_t this_process() noexcept { return ::getpid(); }

std::vector<std::string> environment_without(const std::vector<std::string>& without) {
    std::vector<std::string> env;
    // environ itself may be null, as after clearenv; the result is then empty.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool dropped = false;
        // The '=' right after the name makes the match exact: "PATH" drops "PATH=/bin" but keeps
        // "PATHX=1".
        for (const std::string& name : without)
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') dropped = true;
        if (!dropped) env.emplace_back(entry);
    }
    return env;
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::vector<DescriptorAt>& descriptors) {
    // Whatever allocates comes before the fork: another thread may hold the heap's lock at that
    // moment, and in the child nobody would release it.
    std::vector<std::string> arg_copy = args;
    std::vector<std::string> env_copy = env;
    std::vector<char*> c_args = exec_strings(arg_copy);
    std::vector<char*> c_env = exec_strings(env_copy);
    const std::string file = program.string();
    const sigset_t quit = quit_signal_set();
    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        const pid_t helper = ::fork();
        // The middle process exits at once, which orphans the helper, and its status reports
        // whether the second fork worked.
        if (helper != 0) ::_exit(helper < 0 ? 1 : 0);
        ::setsid();
        // Above every number asked for first, so that none is overwritten
        // before it is moved.
        int high[8];
        if (descriptors.size() > std::size(high)) ::_exit(127);
        for (std::size_t i = 0; i < descriptors.size(); ++i)
            if ((high[i] = ::fcntl(descriptors[i].fd, F_DUPFD, 16)) < 0) ::_exit(127);
        for (std::size_t i = 0; i < descriptors.size(); ++i)
            if (::dup2(high[i], descriptors[i].number) < 0) ::_exit(127);
        ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
        ::execve(file.c_str(), c_args.data(), c_env.data());
        ::_exit(127);
    }
    int status = 0;
    // Reaps the middle process, trying again when a signal interrupts the wait.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_in_place(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
    std::vector<std::string> arg_copy = args.empty() ? std::vector<std::string>{program.string()} : args;
    std::vector<std::string> env_copy = env;
    std::vector<char*> c_args = exec_strings(arg_copy);
    std::vector<char*> c_env = exec_strings(env_copy);
    // Exec discards the stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    ::execve(program.c_str(), c_args.data(), c_env.data());
    std::fprintf(stderr, "velquor: could not restart: %s\n", last_os_error_text().c_str());
    std::_Exit(1);
}

}  // namespace velquor::platform
