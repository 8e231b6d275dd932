#include "util/lock_wait.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace velquor {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the timer's

std::atomic<std::int64_t> g_limit_ms{kDefaultLockWaitLimit.count()};
std::atomic<std::uint64_t> g_waits{0};

// flock has no deadline of its own, and the lock stays flock (the other
// instances, older builds among them, lock these files so; fcntl and
// open-file-description locks would not exclude them). So the waiting
// thread blocks in flock and a timer of its own interrupts it there: a
// POSIX timer that signals this one thread (SIGEV_THREAD_ID), never a
// process-wide alarm that could land on another thread. The signal's
// handler does nothing and is installed without SA_RESTART, so flock
// returns EINTR; it is a real-time signal nothing else in the process has
// a handler for, and arrives only while a thread is waiting here, where the
// signal is unblocked for the wait's duration. A signal that comes just
// before flock blocks would be lost, so once a deadline is reached the
// timer goes on firing every millisecond until the wait has seen it.
void on_wake(int) {}

// The signal, or 0 when none could be had.
int wake_signal() noexcept {
    static std::once_flag once;
    static int chosen = 0;
    std::call_once(once, [] {
        for (int sig = SIGRTMAX - 2; sig >= SIGRTMIN && chosen == 0; --sig) {
            struct sigaction before {};
            if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler != SIG_DFL ||
                (before.sa_flags & SA_SIGINFO) != 0)
                continue;  // someone else's
            struct sigaction action {};
            action.sa_handler = on_wake;
            ::sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            if (::sigaction(sig, &action, nullptr) == 0) chosen = sig;
        }
    });
    return chosen;
}

constexpr long kRefireNs = 1'000'000;

timespec to_timespec(Clock::time_point at) noexcept {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// This thread's timer and the signal unblocked for it, both undone when
// the wait ends.
class WakeTimer {
public:
    WakeTimer() noexcept : signal_(wake_signal()) {
        if (signal_ == 0) {
            error_ = EAGAIN;
            return;
        }
        sigset_t wake;
        ::sigemptyset(&wake);
        ::sigaddset(&wake, signal_);
        if (const int err = ::pthread_sigmask(SIG_UNBLOCK, &wake, &old_mask_); err != 0) {
            error_ = err;
            return;
        }
        mask_changed_ = true;
        struct sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = signal_;
        event._sigev_un._tid = static_cast<pid_t>(::gettid());
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            error_ = errno;
            return;
        }
        made_ = true;
    }
    ~WakeTimer() {
        const int kept = errno;  // the wait's answer
        // Deleted while the signal is still unblocked: a tick already sent
        // is taken here, by the empty handler, not left pending.
        if (made_) ::timer_delete(timer_);
        if (mask_changed_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        errno = kept;
    }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;

    // 0, or the errno of what could not be set up (EAGAIN, as busy, when
    // the process is out of timers or signals).
    int error() const noexcept { return error_; }

    bool fire_from(Clock::time_point at) noexcept {
        const itimerspec when{timespec{0, kRefireNs}, to_timespec(at)};
        return ::timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) == 0;
    }
    void stop() noexcept {
        const itimerspec never{};
        (void)::timer_settime(timer_, 0, &never, nullptr);
    }

private:
    int signal_;
    timer_t timer_{};
    sigset_t old_mask_{};
    bool mask_changed_ = false;
    bool made_ = false;
    int error_ = 0;
};

}  // namespace

std::chrono::milliseconds lock_wait_limit() noexcept {
    return std::chrono::milliseconds(g_limit_ms.load(std::memory_order_relaxed));
}

void set_lock_wait_limit(std::chrono::milliseconds limit) noexcept {
    g_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

bool try_flock(int fd) noexcept {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int flock_within(int fd, std::chrono::milliseconds limit, HolderWatch* watch) noexcept {
    if (try_flock(fd)) return 0;
    if (errno != EWOULDBLOCK) return -1;
    if (limit <= std::chrono::milliseconds::zero()) return -1;  // errno stays EWOULDBLOCK
    g_waits.fetch_add(1, std::memory_order_relaxed);

    WakeTimer timer;
    if (const int err = timer.error(); err != 0) {
        errno = err;
        return -1;
    }
    // Without a watch the wait ends at the bound. With one, the holder is
    // looked at every half bound, the first time half a bound in (a wait
    // that short costs nothing more); from the second look on, which comes
    // at the bound, the wait ends at the first look that finds no progress
    // since the one before, or at the longest wait's last look. The verdict
    // goes by the looks, never by the clock: each comes at least half a
    // bound after the one before, so a look made late on a loaded machine
    // makes a wait longer, never shorter, and never changes how many looks
    // a holder is given.
    const auto between_looks = std::max<Clock::duration>(limit / 2, std::chrono::milliseconds(1));
    Clock::time_point next = Clock::now() + (watch ? between_looks : Clock::duration(limit));
    int looks = 0;
    if (!timer.fire_from(next)) return -1;
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return 0;
        if (errno != EINTR) return -1;
        if (Clock::now() < next) continue;  // another signal, or a tick from before the deadline moved
        timer.stop();
        if (watch) {
            ++looks;
            const bool progressed = watch->progressed();
            if (looks < 2 || (progressed && looks < kLooksInLongestWait)) {
                next = Clock::now() + between_looks;
                if (!timer.fire_from(next)) return -1;
                continue;
            }
        }
        // Let go since the signal came (a holder looked at as it ended
        // shows no progress): taken, not given up on.
        if (try_flock(fd)) return 0;
        return -1;
    }
}

std::uint64_t lock_waits_begun() noexcept { return g_waits.load(std::memory_order_relaxed); }

}  // namespace velquor
