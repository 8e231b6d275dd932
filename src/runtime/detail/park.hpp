#pragma once
// park(): suspend the calling coroutine on a fresh Waiter.
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/detail/waiter.hpp"
#include "runtime/task.hpp"

namespace velquor::runtime::detail {

template <typename Handler>
class ResumerFor final : public Resumer {
public:
    explicit ResumerFor(Handler h) : handler_(std::move(h)) {}

    void resume() override {
        auto ex = asio::get_associated_executor(handler_);
        // The handler clears its cancellation slot itself when invoked.
        asio::post(ex, [h = std::move(handler_)]() mutable { std::move(h)(); });
    }

private:
    Handler handler_;
};

// Suspends until the waiter handed to `arm` is woken and returns what it was
// woken with. arm(std::shared_ptr<Waiter>) runs on this thread while the
// coroutine is suspended; it registers the waiter wherever it will be woken
// from, and may wake it at once. An asio cancellation request wakes the
// waiter with operation_aborted, or, when on_cancel is given, calls that
// instead (the wait then ends only when the event comes).
template <typename Arm>
Task<std::error_code> park(Arm arm, std::function<void()> on_cancel = {}) {
    auto waiter = std::make_shared<Waiter>();
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto ex = asio::get_associated_executor(handler);
            auto& context = asio::query(ex, asio::execution::context);
            waiter->attach(std::make_unique<ResumerFor<decltype(handler)>>(std::move(handler)), context);
            if (slot.is_connected()) {
                if (on_cancel) {
                    slot.assign([cb = on_cancel](asio::cancellation_type) { cb(); });
                } else {
                    slot.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                        if (auto w = weak.lock()) w->wake(asio::error::operation_aborted);
                    });
                }
            }
            arm(waiter);
        },
        asio::use_awaitable);
    co_return waiter->result();
}

// Cancellation surfaces as asio::system_error(operation_aborted), as it does
// for asio's own operations.
inline void throw_if_aborted(std::error_code ec) {
    if (ec) throw asio::system_error(ec);
}

}  // namespace velquor::runtime::detail
