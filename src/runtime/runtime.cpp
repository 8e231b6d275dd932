#include "runtime/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"

namespace velquor::runtime {

namespace {

constexpr const char* kLogTarget = "app_lib::runtime";

// The runtime whose I/O thread this is, if any.
thread_local const Runtime* t_io_owner = nullptr;

// Guards the start of pool threads (and their list) in every runtime; held
// only while threads are made, once per pool.
std::mutex pool_start_mutex;

[[noreturn]] void throw_cannot_start(const std::system_error& e) {
    throw Error("unable to create the runtime's threads",
                os_error_cause(e.code().value()));
}

// Makes the `missing` threads a pool still lacks (its count in the options,
// zero once started) and adds them to `threads`.
void start_pool_threads(std::vector<std::thread>& threads, asio::thread_pool& pool, std::size_t& missing) {
    std::lock_guard lock(pool_start_mutex);
    try {
        for (; missing > 0; --missing) threads.emplace_back([&pool] { pool.attach(); });
    } catch (const std::system_error& e) {
        // The pool goes on with the threads it got; this job is refused.
        missing = 0;
        throw_cannot_start(e);
    }
}

}  // namespace

namespace detail {

void throw_task_dropped() {
    throw Error("the task was dropped unfinished because the runtime shut down");
}

}  // namespace detail

Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)) {
    options_.io_threads = std::max<std::size_t>(options_.io_threads, 1);
    options_.blocking_threads = std::max<std::size_t>(options_.blocking_threads, 1);
    options_.transfer_threads = std::max<std::size_t>(options_.transfer_threads, 1);
    io_.emplace(static_cast<int>(options_.io_threads));
    work_.emplace(io_->get_executor());
    // No thread starts here: ours join the context and the pools when the
    // first work for them comes (start_io_threads, start_pool_threads), so
    // a start that answers its first commands without tasks makes none, and
    // a thread that cannot be made leaves nothing half-built behind.
    blocking_.emplace(0);
    transfers_.emplace(0);
    threads_.reserve(options_.io_threads + options_.blocking_threads + options_.transfer_threads);
    missing_io_threads_ = options_.io_threads;
}

void Runtime::start_io_threads() {
    if (io_started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(pool_start_mutex);
    if (io_started_.load(std::memory_order_relaxed)) return;
    const std::size_t had = threads_.size();
    try {
        for (; missing_io_threads_ > 0; --missing_io_threads_) threads_.emplace_back([this] { run_io_thread(); });
    } catch (const std::system_error& e) {
        // Out of threads, or of memory for their stacks: with at least one
        // the context runs; with none this work is refused, and the next
        // start tries again.
        if (threads_.size() == had) throw_cannot_start(e);
        missing_io_threads_ = 0;
    }
    io_started_.store(true, std::memory_order_release);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::run_io_thread() {
    t_io_owner = this;
    for (;;) {
        try {
            io_->run();
            return;
        } catch (...) {
            // Spawned work reports its own failures; this is whatever else
            // escaped a handler. The thread keeps serving.
            report(std::current_exception());
        }
    }
}

void Runtime::shutdown() {
    {
        std::unique_lock lock(start_mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    if (on_io_thread() || blocking_->get_executor().running_in_this_thread() ||
        transfers_->get_executor().running_in_this_thread()) {
        // It would wait for its own thread to end.
        log::error(kLogTarget, "[runtime] shutdown called from inside the runtime");
        std::terminate();
    }
    // Running jobs hear the exit through their tokens and end early.
    begin_exit();
    stop_threads();
    // Destroys every pending task, and with it its locals, while the
    // context can still take what their destructors post.
    io_.reset();
    blocking_.reset();
    transfers_.reset();
}

// No blocking job starts from here on; running ones finish and post their
// results into the context, which keeps no promise to run them.
void Runtime::stop_threads() noexcept {
    std::vector<std::thread> threads;
    {
        // No pool thread starts after this.
        std::lock_guard lock(pool_start_mutex);
        options_.blocking_threads = 0;
        options_.transfer_threads = 0;
        missing_io_threads_ = 0;
        io_started_.store(true, std::memory_order_release);
        threads.swap(threads_);
    }
    blocking_->stop();
    transfers_->stop();
    work_.reset();
    io_->stop();
    for (auto& t : threads) t.join();
}

bool Runtime::on_io_thread() const noexcept { return t_io_owner == this; }

Runtime::Executor Runtime::make_strand() {
    Executor strand;
    if (!start_on_new_strand([&](const Executor& ex) { strand = ex; })) throw Error("the runtime has shut down");
    return strand;
}

asio::io_context& Runtime::io_context() {
    if (!io_) throw Error("the runtime has shut down");
    // Whoever takes the context may queue work on it.
    start_io_threads();
    return *io_;
}

asio::thread_pool::executor_type Runtime::blocking_executor() {
    if (!blocking_) throw Error("the runtime has shut down");
    start_pool_threads(threads_, *blocking_, options_.blocking_threads);
    return blocking_->get_executor();
}

asio::thread_pool::executor_type Runtime::transfer_executor() {
    if (!transfers_) throw Error("the runtime has shut down");
    start_pool_threads(threads_, *transfers_, options_.transfer_threads);
    return transfers_->get_executor();
}

void Runtime::ensure_not_on_io_thread(const char* what) const {
    if (on_io_thread()) throw Error(std::string(what) + " called on a runtime thread; it would wait forever");
}

void Runtime::report(std::exception_ptr error) const noexcept {
    try {
        if (options_.on_task_error) {
            options_.on_task_error(error);
        } else {
            log::error(kLogTarget, "[runtime] task failed: {}", describe(error));
        }
    } catch (...) {
        // The hook itself failed; there is nowhere left to report to.
    }
}

}  // namespace velquor::runtime
