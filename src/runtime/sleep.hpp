#pragma once
// Sleeping inside a task.
//
//   co_await sleep(250ms);
//   if (!co_await sleep(30s, token)) co_return;   // woken early: cancelled
#include <chrono>

#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"

namespace velquor::runtime {

// An asio cancellation of the awaiting task ends either form with
// asio::system_error(operation_aborted).
Task<void> sleep(std::chrono::steady_clock::duration duration);

// True when the whole duration passed; false as soon as the token is
// cancelled (at once if it already is).
Task<bool> sleep(std::chrono::steady_clock::duration duration, CancelToken token);

}  // namespace velquor::runtime
