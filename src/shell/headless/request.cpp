#include "shell/headless/request.hpp"

#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/source.hpp"

namespace velquor::shell::headless {
namespace {

// The usual line, read in one pass straight into the request, without the
// object around its members. False for anything else (a fault, no string
// `cmd`): the whole reading below then gives the answer with its exact text.
bool read_plain_request(std::string_view line, Request& request, json::Value& id) {
    try {
        json::TextSource src(line);
        if (src.peek() != json::Token::object) return false;
        bool has_cmd = false;
        src.begin_object();
        while (src.next_key()) {
            const std::string_view key = src.key();
            const bool is_id = key == "id", is_cmd = key == "cmd", is_args = key == "args";
            src.member_value();
            if (is_cmd) {
                if (src.peek() != json::Token::string) return false;
                src.read_string(request.cmd);
                has_cmd = true;
            } else if (is_id) {
                id = src.read_value();
            } else if (is_args) {
                request.args = src.read_value();
            } else {
                (void)src.read_value();
            }
        }
        src.end_object();
        src.finish();
        return has_cmd;
    } catch (const Error&) {
        return false;
    }
}

// For a line the reader faults on: the top-level `id` read before the fault
// (the last one, as the reader keeps), so the caller still gets its answer.
// Members are read as the reader reads them, so an id after the fault, or
// one that is itself the fault, stays null.
json::Value id_before_fault(std::string_view line) {
    json::Value id;
    try {
        json::TextSource src(line);
        if (src.peek() != json::Token::object) return id;
        src.begin_object();
        while (src.next_key()) {
            const bool is_id = src.key() == "id";
            src.member_value();
            json::Value value = src.read_value();
            if (is_id) id = std::move(value);
        }
    } catch (const Error&) {
    }
    return id;
}

}  // namespace

std::optional<RequestParse> parse_request(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    std::optional<RequestParse> parsed(std::in_place);
    RequestParse& out = *parsed;
    if (read_plain_request(line, out.request.emplace(), out.id)) return parsed;
    out.request.reset();
    out.id = json::Value();
    json::Value value;
    try {
        value = json::parse(line);
    } catch (const Error& e) {
        out.error = "invalid request: " + e.full_text();
        out.id = id_before_fault(line);
        return parsed;
    }
    if (!value.is_object()) {
        out.error = "invalid request: expected a JSON object";
        return parsed;
    }
    json::Object& obj = value.as_object();
    if (json::Value* id = obj.find("id")) out.id = *id;
    json::Value* cmd = obj.find("cmd");
    if (!cmd || !cmd->is_string()) {
        out.error = "invalid request: `cmd` must be a string";
        return parsed;
    }
    Request request;
    request.cmd = std::move(cmd->as_string());
    if (json::Value* args = obj.find("args")) request.args = std::move(*args);
    out.request = std::move(request);
    return parsed;
}

}  // namespace velquor::shell::headless
