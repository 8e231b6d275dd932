/*
 * Builds a failure answer whose body is the text written as a JSON string.
 */
#include "ipc/call.hpp"

#include "util/json/writer.hpp"

namespace velquor::ipc {

Answer Answer::error(std::string_view text) {
    std::string body;
    json::append_string(body, text);
    return {Kind::Error, std::move(body)};
}

}  // namespace velquor::ipc
