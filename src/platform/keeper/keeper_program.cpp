/*
 * Finds the keeper executable of this build and remembers its path. On first use, keeper_program
 * has find_keeper look up the running program's folder; keeper_to_start then tries the file beside
 * the program before the build-time path, and throws when it is left with neither.
 */
#include "platform/keeper/keeper_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/keeper/keeper_name.hpp"
#include "platform/running_program.hpp"
#include "util/error.hpp"

// Set in test builds only.
#ifndef VELQUOR_KEEPER_BUILD_PATH
#define VELQUOR_KEEPER_BUILD_PATH ""
#endif
#ifndef VELQUOR_KEEPER_BUILD
#define VELQUOR_KEEPER_BUILD "dev"
#endif

namespace velquor::platform {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to an executable file counts. Folders can pass X_OK too, hence
    // S_ISREG.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_keeper() {
    const auto self = running_program_path();
    if (!self && *VELQUOR_KEEPER_BUILD_PATH != '\0') return VELQUOR_KEEPER_BUILD_PATH;
    if (!self) throw Error("the program's own folder is not known, so its keeper cannot be found");
    return keeper_to_start(self->parent_path(), VELQUOR_KEEPER_BUILD, VELQUOR_KEEPER_BUILD_PATH);
}

}  // namespace

std::string keeper_in(const std::filesystem::path& folder, std::string_view build, const std::string& otherwise) {
    std::string beside = (folder / keeper_file_name(build)).string();
    // For build "dev" in /opt/app this tries /opt/app/velquor-keeper-dev. The fallback is returned
    // unchecked, even when empty, which keeper_to_start turns into an Error.
    return is_executable_file(beside) ? beside : otherwise;
}

std::string keeper_to_start(const std::filesystem::path& folder, std::string_view build,
                            const std::string& build_machine_keeper) {
    std::string keeper = keeper_in(folder, build, build_machine_keeper);
    if (keeper.empty())
        throw Error("the keeper " + keeper_file_name(build) + " is not beside the program in " + folder.string());
    return keeper;
}

const std::string& keeper_program() {
    // Found once; a failed lookup is tried again by the next start.
    static const std::string path = find_keeper();
    return path;
}

}  // namespace velquor::platform
