/*
 * Callers queue orphaned children under a mutex and wake one detached thread through an eventfd.
 * That thread moves them to a list of its own, tries waitpid on each, then sleeps in poll until a
 * child ends or another arrives. An entry keeps its descriptors open until it is erased from that
 * list.
 */
#include "platform/process_reaper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velquor::platform::detail {
namespace {

struct Orphan {
    pid_t pid;
    UniqueFd pidfd;
    UniqueFd keeper_control;
};

class Reaper {
public:
    // A null result is kept as well, so a failed start is not tried again.
    static Reaper* instance() noexcept {
        // Made once and never destroyed; null if its thread could not start.
        static Reaper* self = make();
        return self;
    }

    // Takes the orphan, or leaves it as it was when that throws.
    void add(Orphan& orphan) {
        {
            std::lock_guard lock(mu_);
            // Queued before the eventfd write, so the loop finds it once woken.
            incoming_.push_back(std::move(orphan));
        }
        std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
        (void)ignored;
    }

private:
    static Reaper* make() noexcept {
        try {
            auto* r = new Reaper;
            r->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!r->wake_) {
                delete r;
                return nullptr;
            }
            std::thread([r] { r->loop(); }).detach();
            return r;
        } catch (...) {
            return nullptr;
        }
    }

    [[noreturn]] void loop() {
        std::vector<Orphan> watched;
        for (;;) {
            {
                std::lock_guard lock(mu_);
                for (auto& o : incoming_) watched.push_back(std::move(o));
                incoming_.clear();
            }
            // waitpid gives 0 for a child still running, which stays listed. ECHILD means there is
            // nothing left to reap, so that entry goes too.
            std::erase_if(watched, [](const Orphan& o) {
                int status;
                pid_t r = ::waitpid(o.pid, &status, WNOHANG);
                return r == o.pid || (r < 0 && errno == ECHILD);
            });

            std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
            bool without_pidfd = false;
            for (const auto& o : watched) {
                if (o.pidfd) {
                    fds.push_back({o.pidfd.get(), POLLIN, 0});
                } else {
                    // This child's end wakes nothing, so a single such entry makes the loop look
                    // again every 100 ms.
                    without_pidfd = true;
                }
            }
            ::poll(fds.data(), fds.size(), without_pidfd ? 100 : -1);
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                // Resets the counter, or poll would keep returning at once: three adds leave 3,
                // and one read clears them.
                ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
                (void)ignored;
            }
        }
    }

    std::mutex mu_;
    std::vector<Orphan> incoming_;
    UniqueFd wake_;
};

}  // namespace

void reap_in_background(pid_t pid, UniqueFd pidfd, UniqueFd keeper_control) noexcept {
    Orphan orphan{pid, std::move(pidfd), std::move(keeper_control)};
    Reaper* reaper = Reaper::instance();
    try {
        if (reaper) {
            reaper->add(orphan);
            return;
        }
    } catch (...) {
    }
    // No thread to spare: the zombie stays until exit.
}

}  // namespace velquor::platform::detail
