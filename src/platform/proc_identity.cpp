/*
 * Tells processes apart by executable path and start time, both read from /proc, since an id alone
 * can be reused. The kills open a pidfd first, compare what /proc says about the id, and then
 * signal through that pidfd. wait_for_end polls a pidfd instead, and takes no identity. Failed
 * lookups come back as nullopt or false, and no state is kept between calls.
 */
#include "platform/proc_identity.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/keeper/shared/proc_stat.hpp"
#include "platform/proc_file.hpp"
#include "platform/detail/process_pidfd.hpp"
#include "util/large_string.hpp"
#include "util/unique_fd.hpp"
#include "util/whole_file.hpp"

namespace velquor::platform {
namespace {

std::string proc_path(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> exe_of(pid_t pid) {
    std::string path = proc_path(pid, "exe");
    std::string buf(4096, '\0');
    // readlink cuts a long path without an error, so a completely filled buffer may hold only part
    // of it. A result of 4096 bytes is therefore read again with room for 8192.
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// Field 22 of /proc/<pid>/stat.
std::optional<std::uint64_t> start_ticks_of(pid_t pid) {
    const WholeFile stat = read_proc_file(proc_path(pid, "stat"));
    if (stat.error != 0) return std::nullopt;
    return proc_stat_start_ticks(string_copy_of(stat.bytes));
}

// Opens a pidfd, lets `matches` look at the process, and signals through the
// pidfd: if the process ended after the check, the signal fails instead of
// reaching a newcomer that got the same id.
template <typename Match>
bool kill_checked(pid_t pid, Match matches) {
    if (pid <= 0) return false;
    UniqueFd pidfd(detail::pidfd_open(pid));
    if (!pidfd) return false;
    // Read only after the pidfd is open: should the id pass to a newcomer in between, the
    // newcomer's identity is compared, while the signal can still reach only the process the pidfd
    // holds.
    auto id = process_identity(pid);
    if (!id || !matches(*id)) return false;
    return detail::pidfd_send_signal(pidfd.get(), SIGKILL) == 0;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto exe = exe_of(pid);
    if (!exe) return std::nullopt;
    auto started = start_ticks_of(pid);
    if (!started) return std::nullopt;
    return ProcessIdentity{std::move(*exe), *started};
}

bool still_running(pid_t pid, std::uint64_t started) {
    // The start time alone: an image link that cannot be read must not make
    // a live process look gone.
    const auto ticks = pid > 0 ? start_ticks_of(pid) : std::nullopt;
    return ticks && *ticks == started;
}

bool owned_by_this_user(pid_t pid) {
    const WholeFile status = read_proc_file(proc_path(pid, "status"));
    std::istringstream in(string_copy_of(status.bytes));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Uid:")) continue;
        std::istringstream ids(line.substr(4));
        long long real = -1, effective = -1;
        ids >> real >> effective;
        return real == static_cast<long long>(::getuid()) && effective == static_cast<long long>(::getuid());
    }
    // With no Uid line to read, ownership is unproven and the answer is no, so kill_if_same sends
    // nothing.
    return false;
}

bool kill_if_same(pid_t pid, const std::string& exe_path, std::uint64_t started) {
    return kill_checked(pid, [&](const ProcessIdentity& id) {
        return id.exe_path == exe_path && id.started == started && owned_by_this_user(pid);
    });
}

bool kill_with_group_if_started(pid_t pid, std::uint64_t started) {
    if (pid <= 0 || started == 0) return false;
    UniqueFd pidfd(detail::pidfd_open(pid));
    if (!pidfd) return false;
    const auto ticks = start_ticks_of(pid);
    if (!ticks || *ticks != started) return false;
    // The negative id names a group, so it is used only when pid leads one. A process 500 in group
    // 400 is signalled alone, and group 400 is left untouched.
    if (::getpgid(pid) == pid) (void)::kill(-pid, SIGKILL);
    return detail::pidfd_send_signal(pidfd.get(), SIGKILL) == 0;
}

bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return false;
    const UniqueFd pidfd(detail::pidfd_open(pid));
    // ESRCH means the process was already gone, which counts as ended; another error means it
    // cannot be watched.
    if (!pidfd) return errno == ESRCH;
    // A pidfd turns readable when its process ends, reaped or not.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out anew each round from the fixed end time, so interrupted polls do not lengthen
        // the wait. Rounding up turns 0.4 ms into 1, not into a poll that returns at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ended{pidfd.get(), POLLIN, 0};
        // A negative timeout would make poll wait without end, so a passed deadline becomes 0, a
        // single look. The upper bound keeps the value within an int.
        const int ready = ::poll(&ended, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace velquor::platform
