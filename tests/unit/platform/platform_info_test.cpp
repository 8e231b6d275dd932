/*
 * Pins the platform names and the tool search path for both the Windows and the Linux profile. The
 * profile is passed in as an argument, so both sets of rules are checked on one host. For the
 * path, a map of variables goes through fixed_environment into build_search_path, and the whole
 * resulting text is compared, order and separators included.
 */
#include "platform/platform_info.hpp"

#include <gtest/gtest.h>

#include <string>

using velquor::platform::build_search_path;
using velquor::platform::fixed_environment;
using velquor::platform::linux_profile;
using velquor::platform::PlatformInfo;
using velquor::platform::windows_profile;

namespace {
// Order matters, as earlier folders win a lookup. These are the nine entries that the tool_folders
// count below expects, so a change to the profile's list touches both.
const std::string kWindowsFolders =
    "C:\\Program Files\\nodejs;C:\\Python312;C:\\Python312\\Scripts;C:\\Python311;C:\\Python311\\Scripts;"
    "C:\\Python310;C:\\Python310\\Scripts;C:\\ProgramData\\chocolatey\\bin;C:\\Program Files\\Git\\cmd";
const std::string kLinuxFolders = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
}  // namespace

TEST(PlatformInfo, BothProfiles) {
    EXPECT_EQ(velquor::platform::platform_info(windows_profile()), (PlatformInfo{"win32", "x64", "win32-x64"}));
    EXPECT_EQ(velquor::platform::platform_info(linux_profile()), (PlatformInfo{"linux", "x64", "linux-x64"}));
    EXPECT_EQ(velquor::platform::current_platform(), (PlatformInfo{"linux", "x64", "linux-x64"}));
    EXPECT_EQ(windows_profile().tool_folders.size(), 9u);
}

TEST(SearchPath, FixedFoldersThenUserPath) {
    struct Case {
        const velquor::platform::PlatformProfile& profile;
        // Given by each case, so the PATH of the process running the tests plays no part.
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {windows_profile(), {{"PATH", "D:\\tools"}}, kWindowsFolders + ";D:\\tools"},
        // Unset: the last entry is empty, so the text ends in the separator.
        {windows_profile(), {}, kWindowsFolders + ";"},
        // A folder the user's PATH already names comes twice, the fixed one first.
        {windows_profile(), {{"PATH", "C:\\Python312;C:\\x"}}, kWindowsFolders + ";C:\\Python312;C:\\x"},
        // Not valid UTF-8 counts as unset.
        {windows_profile(), {{"PATH", "C:\\caf\xe9"}}, kWindowsFolders + ";"},
        {linux_profile(), {{"PATH", "/home/ann/bin"}}, kLinuxFolders + ":/home/ann/bin"},
        {linux_profile(), {}, kLinuxFolders + ":"},
        {linux_profile(), {{"PATH", "/usr/bin:/opt/x"}}, kLinuxFolders + ":/usr/bin:/opt/x"},
        {linux_profile(), {{"PATH", ""}}, kLinuxFolders + ":"},
    };
    for (const auto& c : cases) {
        // The user's value is added whole, its own separators kept: "/usr/bin:/opt/x" ends up
        // after "/sbin:" unchanged.
        EXPECT_EQ(build_search_path(c.profile, fixed_environment(c.env)), c.expected);
    }
}
