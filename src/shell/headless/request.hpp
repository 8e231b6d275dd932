#pragma once
// One request line of the headless door: {"id":…,"cmd":"…","args":{…}}.
// The id may be any JSON value and is echoed back unchanged (null when left
// out); args is handed to the dispatcher as sent (null when left out). A line
// that is no JSON keeps the id read before its fault.
#include <optional>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace velquor::shell::headless {

struct Request {
    std::string cmd;
    json::Value args;
};

struct RequestParse {
    std::optional<Request> request;
    json::Value id;     // the request's id; for a line that is no request, as far as it could be read
    std::string error;  // why the line is no request
};

// nullopt for a blank line.
std::optional<RequestParse> parse_request(std::string_view line);

}  // namespace velquor::shell::headless
