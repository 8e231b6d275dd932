/*
 * Composes the texts for refused command arguments; read_arg nests the missing-key text as the
 * reason inside invalid_args.
 */
#include "util/json/args.hpp"

namespace velquor::json {

// The key comes first here but the command first in the two functions below; swapped string_views
// would still compile.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(key);
    return out;
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    std::string out = "command ";
    out.append(command).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return out;
}

}  // namespace velquor::json
