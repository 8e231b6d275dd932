#pragma once
// The fixed record naming the platform, and the PATH that tool processes are
// started with, so freshly installed tools are found even when the user's own
// PATH does not name their folders.
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace velquor::platform {

struct PlatformInfo {
    std::string os;
    std::string arch;
    std::string platform_id;  // os "-" arch
    bool operator==(const PlatformInfo&) const = default;
};

struct PlatformProfile {
    std::string_view os;
    std::string_view arch;
    std::string_view path_separator;
    std::span<const std::string_view> tool_folders;  // put before the user's PATH, in order
};

// This build's profile: "linux", "x64", ":" and the usual tool folders.
const PlatformProfile& linux_profile();
// The Windows values ("win32", "x64", ";", nine tool folders), kept so the
// rules can be checked against both.
const PlatformProfile& windows_profile();

PlatformInfo platform_info(const PlatformProfile& profile);
// platform_info(linux_profile()), made anew on each call.
PlatformInfo current_platform();

// The tool folders in order, then the PATH value (empty when unset or not
// valid UTF-8) as one more entry, joined by the separator. Nothing is checked
// for existence and nothing is removed, so a folder may appear twice.
std::string build_search_path(const PlatformProfile& profile, const EnvLookup& env);
// build_search_path(linux_profile(), process_environment()).
std::string build_search_path();

}  // namespace velquor::platform
