#pragma once
// Awaiting a CancelToken.
//
//   co_await cancelled(token);          // returns once token.cancel() is called
//
//   // a loop that waits on cancel, data and a tick at once:
//   using namespace asio::experimental::awaitable_operators;
//   auto which = co_await (cancelled(token) || activity.wait(ticket) || sleep(1s));
//   if (which.index() == 0) co_return;
#include "runtime/cancel_token.hpp"
#include "runtime/task.hpp"

namespace velquor::runtime {

// Completes when the token is cancelled (at once if it already is). An asio
// cancellation of the awaiting task ends it with
// asio::system_error(operation_aborted).
Task<void> cancelled(CancelToken token);

}  // namespace velquor::runtime
