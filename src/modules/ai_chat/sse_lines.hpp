#pragma once
// Server-sent events of the model server's streamed answer: body bytes are
// kept until their line is complete (split only at line feeds), then each
// "data: " line is read as one JSON value, and each "error: " line as an
// event holding that error.
//
//   SseBuffer buffer;
//   buffer.append(piece);                         // throws when a line grows past the cap
//   for (json::Value& event : drain_sse_events(buffer)) handle(event);
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/value.hpp"

namespace velquor::ai_chat {

// Longest line kept while waiting for its line feed; the model server's
// events are far smaller, so a longer one means a broken stream.
inline constexpr std::size_t kMaxSseLineBytes = 4u << 20;

class SseBuffer {
public:
    explicit SseBuffer(std::size_t max_line = kMaxSseLineBytes) : max_line_(max_line) {}

    // Adds body bytes. Throws velquor::Error when the incomplete last line
    // would grow past the cap.
    void append(std::string_view bytes);

    // The next complete line, line feed included; empty when none is
    // complete. The view lasts until the next append.
    std::string_view take_line_bytes();

    // Bytes not yet taken.
    std::string_view pending() const { return std::string_view(bytes_).substr(start_); }
    bool empty() const { return start_ == bytes_.size(); }

private:
    std::string bytes_;
    std::size_t start_ = 0;    // first byte not taken
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    std::size_t tail_ = 0;     // bytes after the last line feed
    std::size_t max_line_;
};

// The JSON value of one line, or nothing for a line that is not an event:
// decoded as UTF-8 (invalid sequences replaced), trimmed, then "data: "
// followed by JSON. An "error: " line is the server's failure mid-stream:
// it reads as {"error": its JSON} ({"error": {}} when that is no JSON).
bool parse_sse_line(std::string_view line_bytes, json::Value& out);

// Every complete line out of the front of the buffer, in order; the values
// of the event lines.
std::vector<json::Value> drain_sse_events(SseBuffer& buffer);

}  // namespace velquor::ai_chat
