#pragma once
// How a paced producer reads once the page has room again: what gathered in
// its pipe while it waited goes out as one event, of at most what the page
// may take at once. The programs' and the terminals' output pumps both read
// this way.
//
//   const shell::WaitedRead got = co_await shell::wait_and_gather(*flow, reader, text, kReadSize);
//   if (got.gathered) ... `text` holds what waited: one event ...
//   if (got.ended) ... the end of the stream was read ...
#include <cstddef>
#include <string>

#include "platform/pipe_async_reader.hpp"
#include "runtime/task.hpp"
#include "shell/event_flow.hpp"

namespace velquor::shell {

struct WaitedRead {
    bool gathered = false;  // the producer had to wait, or its flow is closed
    bool ended = false;     // the end of the stream was read
};

// Waits for the page's room. When the producer had to wait (or its flow is
// closed), appends to `into` everything in the pipe now, up to the bytes
// the page may take and at least `one_read`.
runtime::Task<WaitedRead> wait_and_gather(EventFlow& flow, platform::AsyncPipeReader& reader, std::string& into,
                                          std::size_t one_read);

}  // namespace velquor::shell
