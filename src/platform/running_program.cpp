/*
 * Resolves one kernel symlink through the error_code overload, so a failed read becomes an empty
 * optional, not an exception.
 */
#include "platform/running_program.hpp"

#include <system_error>

namespace velquor::platform {

std::optional<std::filesystem::path> running_program_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

}  // namespace velquor::platform
