/*
 * Opens a terminal pair and starts one program on its slave end, while the app reads and writes
 * through duplicates of the master. The slave is held only until a launch succeeds, and its
 * absence then marks the terminal as in use.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_launch.hpp"
#include "platform/process_state.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

namespace velquor::platform {
namespace {

UniqueFd cloexec(int fd) {
    UniqueFd owned(fd);
    // Already owned here, so a throw closes it.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) throw_os_error(errno);
    return owned;
}

UniqueFd dup_master(const UniqueFd& master) {
    if (!master) throw_os_error(EBADF);
    int fd = ::fcntl(master.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) throw_os_error(errno);
    return UniqueFd(fd);
}

}  // namespace

Pty Pty::open(PtySize size) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) < 0) throw_os_error(errno);
    // openpty gives inheritable descriptors; nothing else may inherit them.
    UniqueFd m = cloexec(master);
    UniqueFd s = cloexec(slave);
    // A LaunchPlan needs stream descriptors of 3 or more.
    return Pty(detail::above_stdio(std::move(m)), detail::above_stdio(std::move(s)));
}

Child Pty::spawn(const Command& command) {
    if (!slave_) throw Error("a program already runs on this terminal");
    detail::LaunchPlan plan = detail::plan_for(command);
    plan.stdio[0] = plan.stdio[1] = plan.stdio[2] = slave_.get();
    plan.controlling_tty = slave_.get();

    detail::Launched launched = detail::launch(plan);
    // Reached only after a successful launch; if launch throws, the slave stays and spawn can be
    // called again. While the app held it, the master would see no hang-up when the program ends.
    slave_.reset();

    auto state = std::make_unique<Child::State>();
    state->adopt(std::move(launched));
    state->kill_on_drop = command.kill_on_drop;
    state->end_group_with_child = command.end_group_with_child;
    return ChildAccess::make(std::move(state));
}

PipeReader Pty::reader() { return PipeReader(dup_master(master_)); }

PipeWriter Pty::take_writer() {
    if (writer_taken_) throw Error("the terminal's writer was already taken");
    PipeWriter w(dup_master(master_));
    // Set after the duplicate exists, so a failed call can be repeated.
    writer_taken_ = true;
    return w;
}

}  // namespace velquor::platform
