/*
 * Turns the shared reader's result into an optional: an error gives nothing, a successful read of
 * no bytes an empty string.
 */
#include "modules/ai_backend/whole_file.hpp"

#include "util/whole_file.hpp"

namespace velquor::ai_backend {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    WholeFile read = velquor::read_whole_file(file);
    if (read.error != 0) return std::nullopt;
    return std::string(read.bytes.begin(), read.bytes.end());
}

}  // namespace velquor::ai_backend
