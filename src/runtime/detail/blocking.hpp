/*
 * Runs a blocking callable and keeps its value or exception for a later reader. Whether the
 * callable accepts a CancelToken is settled at compile time, and that one test picks both the
 * result type and the form of the call.
 */
#pragma once
// The result slot shared by a blocking job and the task awaiting it.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/cancel_token.hpp"

namespace velquor::runtime::detail {

// A callable that works both with and without a token counts as taking one.
template <typename F>
constexpr bool takes_cancel_token_v = std::is_invocable_v<F&, const CancelToken&>;

template <typename F>
struct blocking_result {
    using type = std::invoke_result_t<F&>;
};
// Kept apart from the primary template, whose invoke_result_t would not compile for a callable
// that needs the token.
template <typename F>
    requires takes_cancel_token_v<F>
struct blocking_result<F> {
    using type = std::invoke_result_t<F&, const CancelToken&>;
};
template <typename F>
using blocking_result_t = typename blocking_result<F>::type;

template <typename F>
decltype(auto) call_blocking(F& f, const CancelToken& token) {
    if constexpr (takes_cancel_token_v<F>)
        return f(token);
    else
        return f();
}

template <typename R>
struct BlockingOutcome {
    std::optional<R> value;
    std::exception_ptr error;

    template <typename F>
    void run(F& f, const CancelToken& token) noexcept {
        try {
            value.emplace(call_blocking(f, token));
        } catch (...) {
            error = std::current_exception();
        }
    }
};

template <>
struct BlockingOutcome<void> {
    std::exception_ptr error;

    template <typename F>
    void run(F& f, const CancelToken& token) noexcept {
        try {
            call_blocking(f, token);
        } catch (...) {
            error = std::current_exception();
        }
    }
};

}  // namespace velquor::runtime::detail
