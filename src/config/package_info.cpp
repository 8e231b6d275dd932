/*
 * Supplies the fixed package details and parses the version they carry. A malformed built-in
 * version makes built_in_package_info throw instead of giving a partial version.
 */
#include "config/package_info.hpp"

#include <charconv>

#include "config/build_settings.hpp"
#include "util/error.hpp"

namespace velquor::config {

SemVer parse_semver(std::string_view text) {
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        auto end = i < 2 ? rest.find('.') : rest.size();
        if (end == std::string_view::npos) throw Error("not a semantic version: " + std::string(text));
        std::string_view digits = rest.substr(0, end);
        // A lone "0" is fine; "01" is not.
        bool leading_zero = digits.size() > 1 && digits.front() == '0';
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
        // ec catches values over 64 bits, and the ptr test catches trailing characters such as
        // "-rc".
        if (digits.empty() || leading_zero || ec != std::errc() || ptr != digits.data() + digits.size()) {
            throw Error("not a semantic version: " + std::string(text));
        }
        rest = i < 2 ? rest.substr(end + 1) : std::string_view();
    }
    return v;
}

PackageInfo built_in_package_info() {
    return PackageInfo{
        "Velquor",
        parse_semver(build_settings::kVersion),
        "Brindlemark Systems <support@brindlemark.example>",
        "Velquor - AI-Powered Learning Management System",
        "velquor",
    };
}

}  // namespace velquor::config
