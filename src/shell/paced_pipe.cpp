#include "shell/paced_pipe.hpp"

#include "runtime/with_timeout.hpp"

namespace velquor::shell {

runtime::Task<void> PacedPipe::turn() {
    if (ahead_) {
        flow_.pass_turn();
        co_await ahead_();
    }
    if (flow_.try_take_turn()) co_return;
    ever_held_ = true;
    co_await flow_.take_turn();
}

runtime::Task<PacedPipe::Read> PacedPipe::read_now(std::string& into) {
    co_await turn();
    Read got;
    const std::size_t before = into.size();
    const std::size_t room = flow_.event_room();
    got.ended = read_ ? read_(into, room) : reader_.try_read_all(into, room);
    got.bytes = into.size() - before;
    co_return got;
}

runtime::Task<PacedPipe::Read> PacedPipe::read_when_written(std::string& into,
                                                            std::optional<std::chrono::milliseconds> quiet) {
    // The page's room is the other producers' while this one waits.
    flow_.pass_turn();
    // Waiting reads nothing: what comes is read in the turn below, as much
    // as it may carry.
    bool written = true;
    if (quiet) written = co_await runtime::with_timeout(reader_.wait_readable(), *quiet);
    else co_await reader_.wait_readable();
    if (written) co_return co_await read_now(into);
    // What the pump has pending goes in a turn of its own.
    co_await turn();
    Read got;
    got.timed_out = true;
    co_return got;
}

}  // namespace velquor::shell
