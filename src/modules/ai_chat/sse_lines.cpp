/*
 * Turns the body bytes of a streamed answer, which may be cut at any point, into JSON events.
 * Bytes gather in one string, complete lines are taken from its front as views, and each is parsed
 * before the next is taken. An unfinished line waits for the next append.
 */
#include "modules/ai_chat/sse_lines.hpp"

#include <cstring>

#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_chat {

void SseBuffer::append(std::string_view bytes) {
    const std::size_t last_lf = bytes.rfind('\n');
    // Only the unfinished line is measured: with 8 bytes waiting and a cap of 10, "ab\ncd" leaves
    // 2, while "abc" makes 11 and throws before any member changes.
    const std::size_t tail = last_lf == std::string_view::npos ? tail_ + bytes.size() : bytes.size() - last_lf - 1;
    if (tail > max_line_) throw Error("an answer line grew past " + std::to_string(max_line_) + " bytes");
    tail_ = tail;
    // Taken lines are dropped once they make up half the buffer, so the
    // buffer stays near the size of the lines in flight.
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    bytes_.append(bytes);
}

std::string_view SseBuffer::take_line_bytes() {
    // Skips bytes already searched, so a long line arriving in many pieces is not rescanned from
    // its start.
    const std::size_t from = start_ + scanned_;
    if (from >= bytes_.size()) return {};
    const void* lf = std::memchr(bytes_.data() + from, '\n', bytes_.size() - from);
    if (!lf) {
        scanned_ = bytes_.size() - start_;
        return {};
    }
    // One past the line feed: a blank line still yields one byte, so an empty view can only mean
    // no complete line.
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes_.data()) + 1;
    const std::string_view line(bytes_.data() + start_, end - start_);
    start_ = end;
    scanned_ = 0;
    return line;
}

bool parse_sse_line(std::string_view line_bytes, json::Value& out) {
    std::string decoded;
    std::string_view text = line_bytes;
    if (!is_valid_utf8(text)) {
        decoded = utf8_lossy(line_bytes);
        text = decoded;
    }
    // Trimming also removes the line ending; a bare "data: " loses its space too and matches no
    // prefix.
    const std::string_view line = trim_unicode_space(text);
    if (line.starts_with("data: ")) {
        try {
            out = json::parse(line.substr(6));
            return true;
        } catch (const json::ReadError&) {
            return false;
        }
    }
    if (line.starts_with("error: ")) {
        // The server's failure inside a stream it began with status 200.
        json::Object event;
        try {
            event.insert_or_assign("error", json::parse(line.substr(7)));
        } catch (const json::ReadError&) {
            event.insert_or_assign("error", json::Value(json::Object{}));
        }
        out = json::Value(std::move(event));
        return true;
    }
    return false;
}

std::vector<json::Value> drain_sse_events(SseBuffer& buffer) {
    std::vector<json::Value> events;
    for (;;) {
        const std::string_view line = buffer.take_line_bytes();
        if (line.empty()) break;
        json::Value v;
        if (parse_sse_line(line, v)) events.push_back(std::move(v));
    }
    return events;
}

}  // namespace velquor::ai_chat
