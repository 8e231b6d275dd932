#include "platform/protected_entries.hpp"

#include <string>

namespace velquor::platform {
namespace {

namespace fs = std::filesystem;

// `path` is `root` or lies below it, whole names at a time.
bool within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

bool is_program_file_name(const std::string& name, const std::string& program_name) {
    if (name == program_name || name.starts_with(program_name + ".")) return true;
    for (const ProgramEntry& entry : kProgramEntries)
        if (entry.prefix ? name.starts_with(entry.name) : name == entry.name) return true;
    return false;
}

}  // namespace

bool is_program_entry(const fs::path& path, const fs::path& program_file, const fs::path& data_dir) {
    if (program_file.empty() || !program_file.has_parent_path()) return false;
    const fs::path folder = program_file.parent_path();
    if (!within(path, folder)) return false;
    const bool data_in_folder = !data_dir.empty() && within(data_dir, folder);
    if (!data_in_folder || !within(path, data_dir)) return true;
    // In the data folder: only where it is the program's folder itself, and
    // there what the program keeps, and anything below it.
    if (!within(folder, data_dir)) return false;
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || relative == ".") return false;
    return is_program_file_name(relative.begin()->string(), program_file.filename().string());
}

}  // namespace velquor::platform
