#include "modules/filesystem/path_guard.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/filesystem/lower_case.hpp"
#include "platform/protected_entries.hpp"
#include "util/error.hpp"
#include "util/same_file.hpp"

namespace velquor::filesystem {
namespace fs = std::filesystem;
namespace {

// The kernel's answer for an existing path, or nothing (missing, no access,
// not a folder on the way, a NUL in the name).
std::optional<fs::path> real_path(const fs::path& p) {
    const std::string& text = p.native();
    if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return fs::path(resolved.get());
}

// Adds names that do not exist on disk: "." is dropped, ".." drops the last
// name (never the root). `base` holds no links, so this matches the kernel.
fs::path append_lexically(fs::path base, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        if (n == ".") continue;
        if (n == "..") {
            if (base.has_relative_path()) base = base.parent_path();
            continue;
        }
        base /= n;
    }
    return base;
}

fs::path lowered(const fs::path& p) { return fs::path(to_lower_utf8(p.native())); }

}  // namespace

fs::path normalize_path(const fs::path& path) {
    fs::path absolute = path;
    if (!path.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (!ec) absolute = path.empty() ? cwd : cwd / path;
    }
    std::vector<std::string> names;
    for (const fs::path& part : absolute.relative_path())
        if (!part.empty()) names.push_back(part.native());
    const fs::path root = absolute.root_path();
    // The longest leading part that exists, resolved by the kernel; the
    // rest is added by name.
    for (std::size_t keep = names.size() + 1; keep-- > 0;) {
        fs::path candidate = root;
        for (std::size_t i = 0; i < keep; ++i) candidate /= names[i];
        if (auto resolved = real_path(candidate))
            return append_lexically(std::move(*resolved), std::vector<std::string>(names.begin() + keep, names.end()));
    }
    return append_lexically(root, names);
}

bool is_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

void ensure_path_allowed(const shell::AppHandle& app, std::string_view path) {
    fs::path data_dir;
    try {
        data_dir = app.data_dir();
    } catch (...) {
        return;  // no data folder: nothing of the app's to protect
    }
    const fs::path requested = lowered(normalize_path(fs::path(std::string(path))));
    for (const platform::ProtectedEntry& entry : platform::kProtectedEntries) {
        const fs::path guarded = lowered(normalize_path(data_dir / std::string(entry.name)));
        if (is_inside(requested, guarded)) throw Error(std::string(kRefusal));
    }
    if (const fs::path& program = app.folders().program_file;
        !program.empty() &&
        platform::is_program_entry(requested, lowered(normalize_path(program)), lowered(normalize_path(data_dir))))
        throw Error(std::string(kRefusal));
    // The same file under another name (a hard link to a key file).
    struct stat st {};
    if (path.find('\0') != std::string_view::npos || ::stat(std::string(path).c_str(), &st) != 0) return;
    for (const platform::ProtectedEntry& entry : platform::kProtectedEntries) {
        struct stat guarded {};
        if (::stat((data_dir / std::string(entry.name)).c_str(), &guarded) == 0 && same_file(guarded, st))
            throw Error(std::string(kRefusal));
    }
}

}  // namespace velquor::filesystem
