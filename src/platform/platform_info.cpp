/*
 * Builds the platform record and the tool search path from constant profiles. Both builders take
 * the profile as an argument; the overloads without one pass the Linux profile, so the Windows
 * values apply only where a caller asks for them.
 */
#include "platform/platform_info.hpp"

#include <array>

#include "util/utf8.hpp"

namespace velquor::platform {
namespace {

constexpr std::array<std::string_view, 6> kLinuxToolFolders = {
    "/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin",
};

constexpr std::array<std::string_view, 9> kWindowsToolFolders = {
    "C:\\Program Files\\nodejs",
    "C:\\Python312",
    "C:\\Python312\\Scripts",
    "C:\\Python311",
    "C:\\Python311\\Scripts",
    "C:\\Python310",
    "C:\\Python310\\Scripts",
    "C:\\ProgramData\\chocolatey\\bin",
    "C:\\Program Files\\Git\\cmd",
};

const PlatformProfile kLinux{"linux", "x64", ":", kLinuxToolFolders};
const PlatformProfile kWindows{"win32", "x64", ";", kWindowsToolFolders};

}  // namespace

const PlatformProfile& linux_profile() { return kLinux; }
const PlatformProfile& windows_profile() { return kWindows; }

PlatformInfo platform_info(const PlatformProfile& profile) {
    PlatformInfo info{std::string(profile.os), std::string(profile.arch), {}};
    // "linux" and "x64" give "linux-x64".
    info.platform_id = info.os + "-" + info.arch;
    return info;
}

PlatformInfo current_platform() { return platform_info(linux_profile()); }

std::string build_search_path(const PlatformProfile& profile, const EnvLookup& env) {
    std::string user_path = env("PATH").value_or("");
    // One malformed byte drops the user's whole PATH; the tool folders still go in.
    if (!is_valid_utf8(user_path)) user_path.clear();
    std::string out;
    for (auto folder : profile.tool_folders) {
        out += folder;
        // The separator follows the last folder too, so the user's PATH joins directly: "/opt/x"
        // makes the result end in "/sbin:/opt/x".
        out += profile.path_separator;
    }
    out += user_path;
    return out;
}

std::string build_search_path() { return build_search_path(linux_profile(), process_environment()); }

}  // namespace velquor::platform
