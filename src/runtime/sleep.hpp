#pragma once
// Sleeping inside a task, in real time or on an injected clock.
//
//   co_await sleep(250ms);
//   if (!co_await sleep(30s, token)) co_return;   // woken early: cancelled
//   co_await sleep(clock, settings.pause);         // a test moves `clock`
#include <chrono>

#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"
#include "util/clock.hpp"

namespace velquor::runtime {

// An asio cancellation of the awaiting task ends every form with
// asio::system_error(operation_aborted).
Task<void> sleep(std::chrono::steady_clock::duration duration);

// True when the whole duration passed; false as soon as the token is
// cancelled (at once if it already is).
Task<bool> sleep(std::chrono::steady_clock::duration duration, CancelToken token);

// The same on `clock`: until its monotonic time has moved on by `duration`
// (rounded up to whole milliseconds). A clock moved by hand ends the sleep
// only when moved; a clock that moves by itself sleeps in real time. The
// clock must outlive the sleep.
Task<void> sleep(const Clock& clock, std::chrono::steady_clock::duration duration);
Task<bool> sleep(const Clock& clock, std::chrono::steady_clock::duration duration, CancelToken token);

}  // namespace velquor::runtime
