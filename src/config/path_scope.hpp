#pragma once
// Path scopes of the file plug-in and the asset scheme: allow and deny
// entries, glob patterns that may begin with "$APPDATA" (the app's data
// folder). A deny entry beats an allow entry; a path no allow entry matches
// is refused. A deny entry that names one file (no wildcard) refuses that
// file under any name as well: a path whose file has the same device and
// inode (a hard link) is refused too.
//
//   config::PathScope scope(rules.fs_scope(), app.data_dir());
//   auto path = scope.check(requested);   // throws "forbidden path: <requested>"
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velquor::config {

struct ScopeEntries {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

class PathScope {
public:
    // "$APPDATA" stands for data_dir, whose own symlinks are resolved; the
    // data folder's name is taken literally, never as a pattern. The
    // program's folder, that of `program_file`, is refused whatever the
    // entries allow (platform/protected_entries.hpp); none when empty.
    PathScope(const ScopeEntries& entries, const std::filesystem::path& data_dir,
              const std::filesystem::path& program_file = {});

    // The path the decision is about: absolute, "." and ".." resolved, and the
    // symlinks of its longest existing ancestor followed. Empty when the path
    // is relative or cannot be resolved.
    static std::filesystem::path normalize(const std::filesystem::path& path);

    bool allows(const std::filesystem::path& path) const;
    // The normalised path to use when allowed; otherwise throws velquor::Error
    // "forbidden path: " and the path as given.
    std::filesystem::path check(const std::filesystem::path& path) const;

    // True when `st` (of a file already opened) is a file a deny entry names,
    // under whatever name it was reached.
    bool refuses_file(const struct stat& st) const;

private:
    struct Pattern {
        std::vector<std::string> literal;  // the data folder's segments
        std::vector<std::string> glob;     // the rest, "*", "?" and "**"
    };
    static Pattern compile(const std::string& entry, const std::vector<std::string>& data_segments);
    static bool matches(const Pattern& p, const std::vector<std::string>& segments);

    std::vector<Pattern> allow_;
    std::vector<Pattern> deny_;
    std::vector<std::filesystem::path> denied_files_;  // the deny entries without wildcards
    std::filesystem::path data_dir_;                   // normalised
    std::filesystem::path program_file_;               // normalised; empty: none
};

}  // namespace velquor::config
