#pragma once
// Runs a started child to its end on the asynchronous runtime while it is
// fed its input and both of its outputs are read, all at the same time, so a
// program that writes much before it has read all of a long input never
// stalls against a full pipe.
//
//   Child child = spawn({.program = exe, .stdin_mode = Stdio::piped,
//                        .stdout_mode = Stdio::piped, .stderr_mode = Stdio::piped,
//                        .kill_on_drop = true, .end_group_with_child = true});
//   CaptureResult r = co_await capture_child(child, {.input = "3 4\n", .deadline = 10s});
//
// Each output keeps at most `cap` bytes; the rest is read and dropped. When
// the deadline passes first, the child's whole process group is killed and
// what it wrote until then is kept. Once the child has ended each stream is
// given `drain_limit` more to reach its end (something the child started may
// still hold it open); a stream that does not is marked incomplete. The
// child must outlive the capture; destroying a capture in progress leaves
// the child to its kill-on-drop setting.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/process.hpp"
#include "platform/process_exit_status.hpp"

namespace velquor::platform {

inline constexpr std::size_t kDefaultOutputCap = 2 * 1024 * 1024;

struct CaptureOptions {
    // Written whole, then the input is closed; none closes it at once. A
    // program that stops reading early is not a failure.
    std::optional<std::string> input;
    std::size_t cap = kDefaultOutputCap;
    // Counted from the start of the capture; none waits as long as it takes.
    std::optional<std::chrono::steady_clock::duration> deadline;
    std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(1);
};

struct CaptureResult {
    ExitStatus status = ExitStatus::from_wait_status(0);
    bool timed_out = false;
    std::string out;  // raw bytes, at most cap
    std::string err;
    bool out_complete = false;  // the stream reached its end within the drain limit
    bool err_complete = false;
};

// Takes the child's piped streams (a stream that is not piped reads as empty
// and complete). Throws velquor::Error with the system's text when writing
// the input or waiting fails for another reason than a closed input.
asio::awaitable<CaptureResult> capture_child(Child& child, CaptureOptions options);

// The same on an event loop of its own, for a caller outside the runtime
// (the self-check and its run by the updater): returns once the child ends.
CaptureResult capture_child_to_end(Child& child, CaptureOptions options);

}  // namespace velquor::platform
