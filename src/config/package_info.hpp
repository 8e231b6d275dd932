#pragma once
// The package details kept beside the configuration for the shell.
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH", digits only, no leading zeros; throws velquor::Error.
SemVer parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

PackageInfo built_in_package_info();

}  // namespace velquor::config
