#pragma once
// One front-end call as a door hands it to the dispatcher, and its answer.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <span>
#include <vector>

#include "util/byte_buffer.hpp"
#include "util/json/value.hpp"

namespace velquor::ipc {

// A raw byte body in place of the argument object.
struct RawPayload {
    std::vector<std::uint8_t> bytes;
};

using CallArgs = std::variant<json::Value, RawPayload>;

// Who sent the call: the web view of a window at an origin, or a trusted
// local caller (the headless door, tests).
struct Caller {
    bool trusted_local = false;
    std::string window;
    std::string origin;

    static Caller local() { return Caller{true, {}, {}}; }
    static Caller webview(std::string window, std::string origin) {
        return Caller{false, std::move(window), std::move(origin)};
    }
};

// The body of an answer that is raw bytes rather than JSON.
struct ByteBody {
    ByteBuffer bytes;
};

// An answer already written as JSON text, passed on unchanged (bodies
// that write large answers in one pass).
struct JsonText {
    std::string text;
};

struct Answer {
    enum class Kind : std::uint8_t { Json, Bytes, Error };

    Kind kind = Kind::Json;
    // Json: the value as JSON text. Error: the error value as JSON text (a
    // JSON string for every failure of the program). Bytes: the raw bytes.
    std::string body;

    static Answer json(std::string text) { return {Kind::Json, std::move(text)}; }
    static Answer bytes(std::span<const std::uint8_t> raw) { return {Kind::Bytes, {raw.begin(), raw.end()}}; }
    static Answer bytes(const std::vector<std::uint8_t>& raw) { return bytes(std::span<const std::uint8_t>(raw)); }
    // The failure text as a JSON string.
    static Answer error(std::string_view text);

    bool ok() const { return kind != Kind::Error; }
};

// Delivers the answer. The dispatcher calls it exactly once per accepted
// call, from the dispatching thread or from the command's task.
using Responder = std::function<void(Answer)>;

struct Call {
    std::string name;
    CallArgs args;
    Caller caller;
    Responder respond;
};

}  // namespace velquor::ipc
