#pragma once
// The data folder's protected entries (platform/protected_entries.hpp) as
// path-scope deny patterns: "$APPDATA/<name>", and for a folder also
// "$APPDATA/<name>/**".
#include <string>
#include <vector>

#include "platform/protected_entries.hpp"

namespace velquor::config {

std::vector<std::string> deny_patterns(const platform::ProtectedEntry& entry);

// Every entry's patterns in the table's order; with `leave_capability_entries`
// those a run-time capability denies are left out.
std::vector<std::string> protected_deny_patterns(bool leave_capability_entries = false);

}  // namespace velquor::config
