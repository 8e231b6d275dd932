#pragma once
// Internal: when an output pump sends what it has gathered.
#include <optional>
#include <string>
#include <string_view>

namespace velquor::process_manager::detail {

inline constexpr std::size_t kFlushAbove = 4096;

// Bytes in, text out (invalid UTF-8 as U+FFFD). A character whose bytes are
// not all there yet stays for the next send, except at the end.
class OutputBuffer {
public:
    // After a read: the text to send when the bytes hold a line feed or more
    // than 4096 bytes are gathered.
    std::optional<std::string> add(std::string_view bytes);
    // After a quiet spell: whatever can be sent.
    std::optional<std::string> on_quiet() { return take(false); }
    // At the end of the stream: everything.
    std::optional<std::string> finish() { return take(true); }
    // Something is waiting to be sent (the pump then reads with a time-out).
    bool has_unsent() const noexcept { return unsent_; }
    // The bytes that go in the next send; not those of a character that
    // waits for the rest of its bytes after a send.
    std::size_t unsent_bytes() const noexcept { return unsent_ ? pending_.size() : 0; }

private:
    std::optional<std::string> take(bool all);

    std::string pending_;
    bool unsent_ = false;
};

}  // namespace velquor::process_manager::detail
