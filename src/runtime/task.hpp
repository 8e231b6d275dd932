#pragma once
// The coroutine type of the runtime. A Task<T> is a lazy asio::awaitable<T>:
// it runs when awaited (co_await) or spawned (Runtime::spawn, block_on).
//
//   Task<int> answer() { co_await sleep(10ms); co_return 42; }
//
// Inside a task, co_await asio::this_coro::executor gives the task's strand,
// the executor to build timers, pipes and sockets on.
//
// GCC 12 destroys twice a lambda or a braced aggregate (`Paths{a, b}`)
// created as a temporary inside an expression that contains co_await; with
// captures such as strings or shared_ptrs that is a use-after-free. Name it
// first and move it in:
//
//   auto job = [path] { return read_file(path); };
//   auto text = co_await rt.spawn_blocking(std::move(job));
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

namespace velquor::runtime {

template <typename T = void>
using Task = asio::awaitable<T>;

}  // namespace velquor::runtime
