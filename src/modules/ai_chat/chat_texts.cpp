/*
 * Translates failures into two kinds of text: fixed sentences for the learner and short summaries
 * for the log. Server error replies are parsed as JSON, and a body that cannot be read falls back
 * to a general answer instead of throwing. Exceptions are sorted by type in
 * describe_request_failure, which also logs the HTTP detail that its sentence hides.
 */
#include "modules/ai_chat/chat_texts.hpp"

#include <fmt/core.h>

#include "modules/ai_chat/chat_events.hpp"
#include "net/http_error.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_chat {

// An error with type "server_error" and code 500 gives "server_error (500)"; with the code as the
// string "500" it gives "server_error" alone.
std::string describe_server_error(const json::Value& error) {
    const json::Value* type = error.find("type");
    std::string text = type && type->is_string() ? type->as_string() : "unknown";
    const json::Value* code = error.find("code");
    if (code && code->is_i64()) return fmt::format("{} ({})", text, code->as_i64());
    // Unsigned values count as codes only up to the signed 64-bit maximum; a larger one is left
    // out like a missing code.
    if (code && code->is_u64() && code->as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
        return fmt::format("{} ({})", text, code->as_u64());
    return text;
}

// The server's message is left out of the result. JSON without an "error" key ends in the same
// byte-count text as a body that does not parse.
std::string describe_error_body(std::string_view body) {
    try {
        const json::Value v = json::parse(body);
        if (const json::Value* error = v.find("error")) return describe_server_error(*error);
    } catch (const json::ReadError&) {
    }
    return fmt::format("not llama-server's error JSON ({} bytes)", body.size());
}

bool is_context_size_error(const json::Value& error) {
    const json::Value* m = error.find("message");
    if (!m || !m->is_string()) return false;
    std::string lower = m->as_string();
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("context size") != std::string::npos || lower.find("context shift") != std::string::npos;
}

// The returned view points at a constant, not into `body`, so it outlives the reply.
std::string_view error_status_text(int status, std::string_view body) {
    if (status != 400) return kCouldNotAnswer;
    try {
        const json::Value v = json::parse(body);
        if (const json::Value* error = v.find("error"); error && is_context_size_error(*error)) return kTooMuchText;
    } catch (const json::ReadError&) {
    }
    return kCouldNotAnswer;
}

std::string clip_for_log(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are not counted, so the cut falls on the first byte of character 201:
        // after 200 two-byte letters that is offset 400. Exactly 200 characters come back without
        // the ellipsis.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == 200) return std::string(text.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(text);
}

// `error` must not be null, since rethrowing a null pointer is undefined. The first matching
// handler wins, so the specific types stand before std::exception.
std::string describe_request_failure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const net::HttpError& e) {
        log::warn(kLogTarget, "[ai] request to the runtime failed: {}", e.what());
        return std::string(kLostContact);
    } catch (const Error& e) {
        return e.context();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string(kCouldNotAnswer);
    }
}

}  // namespace velquor::ai_chat
