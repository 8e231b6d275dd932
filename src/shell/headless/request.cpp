#include "shell/headless/request.hpp"

#include "util/error.hpp"
#include "util/json/reader.hpp"

namespace velquor::shell::headless {

std::optional<RequestParse> parse_request(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    RequestParse out;
    json::Value value;
    try {
        value = json::parse(line);
    } catch (const Error& e) {
        out.error = "invalid request: " + e.full_text();
        return out;
    }
    if (!value.is_object()) {
        out.error = "invalid request: expected a JSON object";
        return out;
    }
    json::Object& obj = value.as_object();
    if (json::Value* id = obj.find("id")) out.id = *id;
    json::Value* cmd = obj.find("cmd");
    if (!cmd || !cmd->is_string()) {
        out.error = "invalid request: `cmd` must be a string";
        return out;
    }
    Request request;
    request.id = out.id;
    request.cmd = std::move(cmd->as_string());
    if (json::Value* args = obj.find("args")) request.args = std::move(*args);
    out.request = std::move(request);
    return out;
}

}  // namespace velquor::shell::headless
