/*
 * Decides whether a file path lies within the configured scope. Entries are compiled once into
 * exact leading segments and a glob, and each query is normalised and split the same way before
 * matching. Program entries and deny patterns are tested before allow patterns, and a path that no
 * allow pattern matches is refused. Plain deny entries are also kept as file paths, so that a
 * denied file can be recognised by identity as well as by name.
 */
#include "config/path_scope.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "config/detail/wildcard.hpp"
#include "platform/protected_entries.hpp"
#include "util/error.hpp"
#include "util/same_file.hpp"

namespace velquor::config {
namespace {

constexpr std::string_view kAppDataVariable = "$APPDATA";

std::vector<std::string> segments_of(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto slash = s.find('/', i);
        auto end = slash == std::string_view::npos ? s.size() : slash;
        // Empty segments are dropped, so leading, doubled and trailing slashes make no difference.
        if (end > i) out.emplace_back(s.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

// "**" matches any number of segments, none included.
bool glob_matches(const std::vector<std::string>& pat, std::size_t pi, const std::vector<std::string>& seg,
                  std::size_t si) {
    while (pi < pat.size()) {
        if (pat[pi] == "**") {
            for (std::size_t k = si; k <= seg.size(); ++k) {
                if (glob_matches(pat, pi + 1, seg, k)) return true;
            }
            return false;
        }
        if (si >= seg.size() || !detail::wildcard_match(pat[pi], seg[si])) return false;
        ++pi;
        ++si;
    }
    return si == seg.size();
}

}  // namespace

std::filesystem::path PathScope::normalize(const std::filesystem::path& path) {
    // An empty result means the path cannot be judged, and allows() treats it as refused.
    if (path.empty() || !path.is_absolute()) return {};
    // The OS would stop at a NUL and so touch another path than the one checked.
    if (path.native().find('\0') != std::string::npos) return {};
    std::error_code ec;
    // Resolves links in the part of the path that exists and keeps the rest, so a file still to be
    // created can be checked too.
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return {};
    resolved = resolved.lexically_normal();
    // "a/b/" names the same place as "a/b".
    auto text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

PathScope::Pattern PathScope::compile(const std::string& entry, const std::vector<std::string>& data_segments) {
    std::string_view rest(entry);
    Pattern p;
    // The variable must be a whole segment: "$APPDATAX/a" stays an ordinary pattern. The data
    // folder's own segments go into literal and are compared exactly, so a "*" in its name is not
    // a wildcard.
    if (rest.starts_with(kAppDataVariable) &&
        (rest.size() == kAppDataVariable.size() || rest[kAppDataVariable.size()] == '/')) {
        p.literal = data_segments;
        rest.remove_prefix(kAppDataVariable.size());
    }
    for (auto& s : segments_of(rest)) {
        if (s == ".") continue;
        p.glob.push_back(std::move(s));
    }
    return p;
}

PathScope::PathScope(const ScopeEntries& entries, const std::filesystem::path& data_dir,
                     const std::filesystem::path& program_file) {
    // Made absolute first, because normalize gives an empty path for a relative one.
    auto data = normalize(std::filesystem::absolute(data_dir));
    data_dir_ = data;
    if (!program_file.empty()) program_file_ = normalize(std::filesystem::absolute(program_file));
    auto data_segments = segments_of(data.string());
    for (const auto& e : entries.allow) allow_.push_back(compile(e, data_segments));
    for (const auto& e : entries.deny) {
        deny_.push_back(compile(e, data_segments));
        const Pattern& p = deny_.back();
        const bool plain = std::none_of(p.glob.begin(), p.glob.end(), [](const std::string& g) {
            return g == ".." || g.find_first_of("*?") != std::string::npos;
        });
        // An entry with wildcards names no single file to look up, and an empty one would stand
        // for the root folder.
        if (!plain || (p.literal.empty() && p.glob.empty())) continue;
        std::filesystem::path file("/");
        for (const auto& part : p.literal) file /= part;
        for (const auto& part : p.glob) file /= part;
        denied_files_.push_back(std::move(file));
    }
}

bool PathScope::refuses_file(const struct stat& st) const {
    // Looked up at each call: the files may be made, or made again, at any time.
    for (const auto& file : denied_files_) {
        struct stat denied {};
        // Compares file records instead of names, so a denied file can be recognised when reached
        // by another path, such as a hard link. A denied file that does not exist is passed over.
        if (::stat(file.c_str(), &denied) == 0 && same_file(denied, st)) return true;
    }
    return false;
}

bool PathScope::matches(const Pattern& p, const std::vector<std::string>& segments) {
    if (segments.size() < p.literal.size()) return false;
    for (std::size_t i = 0; i < p.literal.size(); ++i) {
        if (segments[i] != p.literal[i]) return false;
    }
    // The glob must use up all remaining segments, so a bare "$APPDATA" entry matches the folder
    // but nothing inside it.
    return glob_matches(p.glob, 0, segments, p.literal.size());
}

bool PathScope::allows(const std::filesystem::path& path) const {
    auto normal = normalize(path);
    if (normal.empty()) return false;
    if (platform::is_program_entry(normal, program_file_, data_dir_)) return false;
    auto segments = segments_of(normal.string());
    // Deny patterns come first, so they win whatever the allow list says.
    for (const auto& d : deny_) {
        if (matches(d, segments)) return false;
    }
    for (const auto& a : allow_) {
        if (!matches(a, segments)) continue;
        struct stat st {};
        // The first matching allow pattern settles the answer, as the identity check does not
        // depend on which one matched. A path that stat cannot find, such as a file not yet made,
        // passes on its patterns alone.
        return denied_files_.empty() || ::stat(normal.c_str(), &st) != 0 || !refuses_file(st);
    }
    return false;
}

std::filesystem::path PathScope::check(const std::filesystem::path& path) const {
    if (!allows(path)) throw Error("forbidden path: " + path.string());
    // Returns the resolved path, not the one passed in, so the caller can use the form that was
    // matched.
    return normalize(path);
}

}  // namespace velquor::config
