#include "platform/processes_running.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/proc_identity.hpp"
#include "platform/detail/process_pidfd.hpp"
#include "util/dir_stream.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {
namespace {

// How long the ends of all the processes killed in one call are waited
// for, together.
constexpr std::chrono::milliseconds kEndWait{5000};

std::optional<pid_t> pid_of(const char* name) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (end == name || *end != '\0' || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

void wait_ended(const UniqueFd& pidfd, std::chrono::steady_clock::time_point deadline) {
    pollfd ended{pidfd.get(), POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&ended, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) return;
    }
}

// Calls `found` with a hold on each process of this user but `except` that
// runs one of `files`, until it returns false.
template <typename Found>
void for_each_process_running(const std::vector<RunFile>& files, pid_t except, Found found) {
    if (files.empty()) return;
    const DirStream proc(::opendir("/proc"));
    if (!proc) return;
    while (const dirent* e = ::readdir(proc.get())) {
        const std::optional<pid_t> pid = pid_of(e->d_name);
        if (!pid || *pid == except) continue;
        // Held first: the look below and the signal are then of one process,
        // never of a newcomer that took its id.
        UniqueFd pidfd(detail::pidfd_open(*pid));
        if (!pidfd) continue;
        const std::optional<RunFile> runs = run_file_of("/proc/" + std::string(e->d_name) + "/exe");
        if (!runs || std::find(files.begin(), files.end(), *runs) == files.end()) continue;
        if (!owned_by_this_user(*pid)) continue;
        if (!found(std::move(pidfd))) return;
    }
}

}  // namespace

std::optional<RunFile> run_file_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return RunFile{st.st_dev, st.st_ino};
}

std::size_t end_processes_running(const std::vector<RunFile>& files, pid_t except) {
    std::vector<UniqueFd> killed;
    for_each_process_running(files, except, [&](UniqueFd pidfd) {
        if (detail::pidfd_send_signal(pidfd.get(), SIGKILL) == 0) killed.push_back(std::move(pidfd));
        return true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (const UniqueFd& pidfd : killed) wait_ended(pidfd, deadline);
    return killed.size();
}

bool any_process_running(const std::vector<RunFile>& files, pid_t except) {
    bool found = false;
    for_each_process_running(files, except, [&](UniqueFd) {
        found = true;
        return false;
    });
    return found;
}

}  // namespace velquor::platform
