#include "platform/keeper/keeper_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/keeper/keeper_name.hpp"

#ifndef VELQUOR_KEEPER_BUILD_PATH
#define VELQUOR_KEEPER_BUILD_PATH "velquor-keeper-dev"
#endif
#ifndef VELQUOR_KEEPER_BUILD
#define VELQUOR_KEEPER_BUILD "dev"
#endif

namespace velquor::platform::detail {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_keeper() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return VELQUOR_KEEPER_BUILD_PATH;
    return keeper_in(self.parent_path(), VELQUOR_KEEPER_BUILD, VELQUOR_KEEPER_BUILD_PATH);
}

}  // namespace

std::string keeper_in(const std::filesystem::path& folder, std::string_view build, const std::string& otherwise) {
    std::string beside = (folder / keeper_file_name(build)).string();
    return is_executable_file(beside) ? beside : otherwise;
}

const std::string& keeper_program() {
    static const std::string path = find_keeper();
    return path;
}

}  // namespace velquor::platform::detail
