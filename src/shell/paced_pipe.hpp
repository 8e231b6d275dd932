#pragma once
// A pipe read at the pace of the page its output goes to: the one way the
// programs' and the terminals' output pumps read. Each read holds a turn of
// the page's flow (shell::EventFlow), so what the page has not taken yet
// stays in the pipe, and the program waits on its own write; what gathered
// there meanwhile is read at once, as much as the next event may carry.
//
//   shell::PacedPipe pipe(*flow, reader);
//   for (;;) {
//       auto got = co_await pipe.read_now(text);              // holds a turn
//       if (!got.bytes && !got.ended) got = co_await pipe.read_when_written(text);
//       ... `text` goes out as one event (or its lines as several) ...
//       if (got.ended) break;
//   }
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/pipe_async_reader.hpp"
#include "runtime/task.hpp"
#include "shell/event_flow.hpp"

namespace velquor::shell {

class PacedPipe {
public:
    // `ahead`, when given, is awaited before each turn, without one: what
    // must reach the page before the bytes waiting in this pipe (a
    // program's standard output before its error output).
    using Ahead = std::function<runtime::Task<void>()>;
    // `read`, when given, makes each read of the pipe in place of
    // AsyncPipeReader::try_read_all (same arguments and result): one that
    // counts what it takes under a lock of its own, so that nobody looking
    // in between finds bytes neither in the pipe nor counted.
    using ReadNow = std::function<bool(std::string& into, std::size_t max)>;
    PacedPipe(EventFlow& flow, platform::AsyncPipeReader& reader, Ahead ahead = {}, ReadNow read = {})
        : flow_(flow), reader_(reader), ahead_(std::move(ahead)), read_(std::move(read)) {}

    struct Read {
        std::size_t bytes = 0;  // appended
        bool ended = false;     // the end of the stream was read
        bool timed_out = false;  // read_when_written: nothing within its limit
    };

    // Takes a turn, waiting in line while the page is behind, then appends
    // what the pipe holds now, up to what the next event may carry.
    runtime::Task<Read> read_now(std::string& into);
    // For a pipe found empty: gives the turn up, waits for the program to
    // write (at most `quiet`, when given), takes a turn again and appends
    // what came, up to what the next event may carry.
    runtime::Task<Read> read_when_written(std::string& into,
                                          std::optional<std::chrono::milliseconds> quiet = std::nullopt);
    // Some read had to wait for the page.
    bool ever_held() const noexcept { return ever_held_; }

    EventFlow& flow() const noexcept { return flow_; }

private:
    runtime::Task<void> turn();

    EventFlow& flow_;
    platform::AsyncPipeReader& reader_;
    Ahead ahead_;
    ReadNow read_;
    bool ever_held_ = false;
};

}  // namespace velquor::shell
