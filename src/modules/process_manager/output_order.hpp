#pragma once
// Internal: keeps a program's error output from going to the page ahead of
// the standard output it wrote before it. The two streams are two pipes,
// read by two pumps; before the error pump reads, it notes how far the
// standard output has to be read to take in what its pipe holds now, and
// waits until the standard-output pump has handed that on. The standard
// output's reads are counted under the same lock as that look, so no byte
// is between the pipe and the count when it is taken; a byte counts as
// handed on once it has gone to the page (a character not yet whole waits
// with it). Only what was already on its way to the page stays ahead of the
// error line.
//
//   OutputOrder order;
//   // standard-output pump:  order.attach(reader) ... order.read(reader, text, max) ...
//   //                        order.handed_on(n) ... order.detach()
//   // error pump, before each read:  co_await order.caught_up();
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/pipe_async_reader.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace velquor::process_manager::detail {

class OutputOrder {
public:
    // The standard-output pump: its reader, until detach() (before the
    // reader ends); the bytes it read and handed on; detach() also when it
    // ends in any other way, so the error pump never waits for it then.
    void attach(const platform::AsyncPipeReader& out);
    // A read of the standard output, as AsyncPipeReader::try_read_all.
    bool read(platform::AsyncPipeReader& out, std::string& into, std::size_t max);
    void handed_on(std::size_t bytes);
    void detach();

    // The error pump: returns once the standard output has been handed on
    // as far as it had been written now (once the standard-output pump has
    // started; at once after it ended).
    runtime::Task<void> caught_up();

private:
    mutable std::mutex mutex_;
    const platform::AsyncPipeReader* out_ = nullptr;
    bool started_ = false;  // attached once, whether detached since or not
    std::uint64_t read_ = 0;
    std::uint64_t handed_on_ = 0;
    runtime::Notify changed_;
};

}  // namespace velquor::process_manager::detail
