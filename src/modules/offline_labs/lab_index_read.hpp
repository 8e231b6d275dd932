#pragma once
// Reading a lab's index, with why it could not be read: the listing deletes
// a lab only when its index is gone or damaged, never on a passing read
// error.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "modules/offline_labs/offline_labs.hpp"

namespace velquor::offline_labs {

enum class IndexOutcome {
    Found,
    NotInstalled,  // no lab folder
    Missing,       // folder without "index.bin"
    Damaged,       // too short, not authentic, malformed or another lab's
    Unreadable,    // any other read failure, or the labs key unavailable
};

struct IndexRead {
    IndexOutcome outcome = IndexOutcome::NotInstalled;
    std::shared_ptr<const LabIndex> index;  // set when found
};

// As load_lab_index (cache first, warning logged for a failure).
IndexRead read_lab_index(OfflineLabs& labs, std::int64_t id);

// Reads the index of lab `id` from a copy under another name (a staging or
// old copy), without the cache and without a log line.
IndexRead read_lab_index_at(OfflineLabs& labs, std::int64_t id, const std::filesystem::path& folder);

}  // namespace velquor::offline_labs
