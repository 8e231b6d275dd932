/*
 * Turns the table of protected entries into deny patterns for the path scope, one for a file and
 * two for a folder.
 */
#include "config/protected_scope.hpp"

namespace velquor::config {

std::vector<std::string> deny_patterns(const platform::ProtectedEntry& entry) {
    std::string path = "$APPDATA/" + std::string(entry.name);
    if (entry.kind == platform::ProtectedKind::file) return {std::move(path)};
    return {path, path + "/**"};
}

std::vector<std::string> protected_deny_patterns(bool leave_capability_entries) {
    std::vector<std::string> out;
    for (const platform::ProtectedEntry& entry : platform::kProtectedEntries) {
        // Skipped entries are left to their capability, so that capability must be in force when
        // the flag is set.
        if (leave_capability_entries && !entry.capability.empty()) continue;
        for (std::string& p : deny_patterns(entry)) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace velquor::config
