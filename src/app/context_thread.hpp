#pragma once
// The application context is large (the embedded front end's table among
// it), so it is built on a thread with an 8 MiB stack while the main thread
// waits.
#include <cstddef>
#include <functional>

#include "app/app_context.hpp"

namespace velquor::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs build on a new thread with a stack of stack_bytes and hands back its
// result. When the thread cannot be created, throws
// "unable to create thread with 8MiB stack" with the system's cause. When
// build fails on its thread, writes one line to standard error and ends the
// process at once with status 101.
AppContext build_context_on_thread(const std::function<AppContext()>& build = build_app_context,
                                   std::size_t stack_bytes = kContextStackBytes);

}  // namespace velquor::app
