#pragma once
// Internal to archive/: turning an entry's name into parts below the
// destination, by the rules of its format.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::archive::detail {

enum class NameRules {
    // Absolute names and drives are unsafe; ".." may go up as long as it
    // stays inside ("a/../x" is "x").
    Zip,
    // A leading root, a drive and "." parts are dropped; any ".." is unsafe.
    Tar,
};

struct EntryPath {
    std::vector<std::string> parts;  // never empty, none "", "." or ".."
    bool folder = false;             // the name ended in a separator
};

// None for an unsafe name, or one that names the destination itself.
std::optional<EntryPath> entry_path(std::string_view name, NameRules rules);

// Where a symbolic link at `link` pointing to `target` leads, as parts below
// the destination; none when it is absolute, leads outside, or has a ".."
// after a name (that name may itself be a link, and ".." would then climb
// from wherever it leads). With that rule every link resolves inside.
std::optional<std::vector<std::string>> link_target_parts(const std::vector<std::string>& link, std::string_view target);

}  // namespace velquor::archive::detail
