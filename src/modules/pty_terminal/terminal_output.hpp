#pragma once
// Internal: the output task of a terminal session and the rules it follows.
#include <memory>
#include <string>
#include <string_view>

#include "platform/pipe.hpp"
#include "platform/process.hpp"
#include "platform/process_exit_status.hpp"
#include "runtime/task.hpp"
#include "shell/event_flow.hpp"
#include "shell/event_sink.hpp"

namespace velquor::pty_terminal::detail {

inline constexpr std::string_view kLogTarget = "app_lib::modules::pty_terminal";
inline constexpr std::string_view kReadyNotice = "\u2705 Terminal session established and ready for commands.\r\n";
// A line without a line feed is sent in pieces of this size at most.
inline constexpr std::size_t kMaxLine = 1 << 20;
// A piece ends before an escape sequence the screen has not finished, unless
// that sequence is already this long (a string that never ends).
inline constexpr std::size_t kLongestHeldEscape = 64 * 1024;

// How many bytes at the end of `text` are an escape sequence not finished
// yet (CSI, a string such as OSC, or ESC and its intermediates); 0 when it
// ends between sequences.
std::size_t unfinished_escape(std::string_view text) noexcept;

// False for blank lines and the banner lines of a shell's start.
bool should_send(std::string_view line);
// "\r\n💥 Terminal session closed: <reason>\r\n"; logs the warning lines.
std::string closing_notice(const platform::ExitStatus& status);

// One "terminal-output" event; throws what the door throws. With a flow, it
// is counted there until the page has taken it.
void emit_terminal(shell::EventSink& sink, const std::string& session_id, const std::string& data,
                   std::string_view type, const std::shared_ptr<shell::EventFlow>& flow = nullptr);

// Reads the terminal only while `flow` has room, so a shell's jobs wait on
// their writes for the page; a line an event while the page keeps up, the
// lines that waited for room in one.
runtime::Task<void> pump_terminal_output(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                         platform::PipeReader reader, std::shared_ptr<platform::Child> shell,
                                         std::shared_ptr<shell::EventFlow> flow);

}  // namespace velquor::pty_terminal::detail
