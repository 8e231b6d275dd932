/*
 * Tracks two running byte totals, read and handed on, and makes the error pump wait until the
 * second reaches a mark. Notifications go out after the mutex is released, so a woken waiter can
 * take it.
 */
#include "modules/process_manager/output_order.hpp"

namespace velquor::process_manager::detail {

void OutputOrder::attach(const platform::AsyncPipeReader& out) {
    {
        std::lock_guard lock(mutex_);
        out_ = &out;
        started_ = true;
    }
    changed_.notify_all();
}

bool OutputOrder::read(platform::AsyncPipeReader& out, std::string& into, std::size_t max) {
    std::lock_guard lock(mutex_);
    const std::size_t before = into.size();
    const bool ended = out.try_read_all(into, max);
    read_ += into.size() - before;
    return ended;
}

void OutputOrder::handed_on(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        handed_on_ += bytes;
    }
    changed_.notify_all();
}

void OutputOrder::detach() {
    {
        std::lock_guard lock(mutex_);
        out_ = nullptr;
        // Set here too, so a pump that ends without attaching still releases the waiter.
        started_ = true;
    }
    changed_.notify_all();
}

runtime::Task<void> OutputOrder::caught_up() {
    std::uint64_t mark = 0;
    for (bool marked = false; !marked;) {
        // Listening comes before the state check, so a change between the check and the wait is
        // not missed.
        auto ticket = changed_.listen();
        {
            std::lock_guard lock(mutex_);
            if (started_ && !out_) co_return;
            if (out_) {
                // With 100 bytes read and 20 in the pipe, the mark is 120.
                mark = read_ + out_->bytes_waiting();
                marked = true;
            }
        }
        if (!marked) co_await changed_.wait(ticket);
    }
    for (;;) {
        auto ticket = changed_.listen();
        {
            std::lock_guard lock(mutex_);
            if (!out_ || handed_on_ >= mark) co_return;
        }
        co_await changed_.wait(ticket);
    }
}

}  // namespace velquor::process_manager::detail
