/*
 * Cuts archive names and link targets at slashes and backslashes and resolves them as text into
 * parts below the destination, without touching the disk. Both public functions share the same
 * splitting, and an empty optional is their one way to refuse a name.
 */
#include "archive/entry_path.hpp"

namespace velquor::archive::detail {
namespace {

// Empty parts are kept for the callers to drop: "a//b" gives "a", "", "b". The views point into
// `name`.
std::vector<std::string_view> split(std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            out.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool has_drive(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<EntryPath> entry_path(std::string_view name, NameRules rules) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    EntryPath out;
    out.folder = is_separator(name.back());
    if (has_drive(name)) {
        if (rules == NameRules::Zip) return std::nullopt;
        name.remove_prefix(2);
    }
    if (!name.empty() && is_separator(name.front())) {
        if (rules == NameRules::Zip) return std::nullopt;
        while (!name.empty() && is_separator(name.front())) name.remove_prefix(1);
    }
    for (const std::string_view part : split(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With Zip rules "a/../x" pushes "a", pops it and ends as "x", while "../x" has
            // nothing to pop and is refused.
            if (rules == NameRules::Tar || out.parts.empty()) return std::nullopt;
            out.parts.pop_back();
            continue;
        }
        out.parts.emplace_back(part);
    }
    // Names such as "." or "/" leave no part to create.
    if (out.parts.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> link_target_parts(const std::vector<std::string>& link, std::string_view target) {
    if (target.empty() || is_separator(target.front()) || has_drive(target)) return std::nullopt;
    // A target counts from the link's folder, so the link's own name is dropped; `link` must not
    // be empty. For a/b/l and "../c" this starts at a, b and ends at a, c.
    std::vector<std::string> parts(link.begin(), link.end() - 1);
    bool descending = false;
    for (const std::string_view part : split(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Only leading "..": they climb real folders. After a name, the
            // name may be a link and ".." would climb from wherever it leads.
            if (descending || parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        descending = true;
        parts.emplace_back(part);
    }
    return parts;
}

}  // namespace velquor::archive::detail
