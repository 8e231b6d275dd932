/*
 * Builds the JSON payloads of the chat events and sends them through the event sink. Each emit
 * function first builds its payload from the matching payload function, then hands it to one
 * shared send step. Exceptions from either step are swallowed, so a chat goes on when an event is
 * lost.
 */
#include "modules/ai_chat/chat_events.hpp"

#include "util/json/writer.hpp"

namespace velquor::ai_chat {
namespace {

// {"<k1>":"<v1>","<k2>":"<v2>",...}, written straight into one buffer.
template <std::size_t N>
std::string string_object(const std::string_view (&keys)[N], const std::string_view (&values)[N]) {
    std::string out;
    std::size_t size = 2;
    // Six covers four quotes, a colon and a comma; the 2 above is for the braces. For "r1" and
    // "Hel" the chunk payload is estimated at 33 bytes and takes 32, as the last pair has no
    // comma. The extra eighth reserved leaves room for escapes.
    for (std::size_t i = 0; i < N; ++i) size += keys[i].size() + values[i].size() + 6;
    out.reserve(size + size / 8);
    out.push_back('{');
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out.push_back(',');
        json::append_string(out, keys[i]);
        out.push_back(':');
        json::append_string(out, values[i]);
    }
    out.push_back('}');
    return out;
}

void send(shell::EventSink& sink, std::string_view event, const std::string& payload) noexcept {
    try {
        sink.emit(event, payload);
    } catch (...) {
        // A send the door refuses changes nothing for the sender.
    }
}

}  // namespace

std::string chunk_payload(std::string_view request_id, std::string_view delta) {
    return string_object({"requestId", "delta"}, {request_id, delta});
}

std::string done_payload(std::string_view request_id, const ChatOutcome& outcome) {
    return string_object({"requestId", "finishReason", "text"}, {request_id, outcome.finish_reason, outcome.text});
}

std::string chat_error_payload(std::string_view request_id, std::string_view message) {
    return string_object({"requestId", "message"}, {request_id, message});
}

void emit_chunk(shell::EventSink& sink, std::string_view request_id, std::string_view delta) noexcept {
    // The payload is built before send is entered, so send's own catch does not cover it; without
    // this one, running out of memory here would end the program, as the function is noexcept.
    try {
        send(sink, "ai:chunk", chunk_payload(request_id, delta));
    } catch (...) {
    }
}

void emit_done(shell::EventSink& sink, std::string_view request_id, const ChatOutcome& outcome) noexcept {
    try {
        send(sink, "ai:done", done_payload(request_id, outcome));
    } catch (...) {
    }
}

void emit_chat_error(shell::EventSink& sink, std::string_view request_id, std::string_view message) noexcept {
    try {
        send(sink, "ai:error", chat_error_payload(request_id, message));
    } catch (...) {
    }
}

}  // namespace velquor::ai_chat
