/*
 * Looks for the keeper on the first keeper_program() call and hands every later caller that same
 * string.
 */
#include "platform/keeper_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#ifndef VELQUOR_KEEPER_BUILD_PATH
#define VELQUOR_KEEPER_BUILD_PATH "velquor-keeper"
#endif

namespace velquor::platform::detail {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // A directory can pass X_OK too, as search permission, so the regular-file test is needed.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_keeper() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::string beside = (self.parent_path() / "velquor-keeper").string();
        if (is_executable_file(beside)) return beside;
    }
    // Returned unchecked, also when the /proc link cannot be read.
    return VELQUOR_KEEPER_BUILD_PATH;
}

}  // namespace

const std::string& keeper_program() {
    static const std::string path = find_keeper();
    return path;
}

}  // namespace velquor::platform::detail
