#pragma once
// The registry file "sidecars.json": a compact JSON array of entries in
// registration order, present only while the list is not empty.
#include <filesystem>
#include <string>
#include <vector>

#include "modules/ai_proc/sidecar_entry.hpp"

namespace velquor::ai_proc {

// The list the file holds; no file, or a text that is not such a list (not
// JSON, another shape, anything after the array), gives an empty list. A file
// there that cannot be read throws velquor::Error.
std::vector<Entry> read_sidecar_file(const std::filesystem::path& file);

// The file's text for a list, without a final line break.
std::string sidecar_file_text(const std::vector<Entry>& entries);

// Writes the list through a temporary file and a rename, or deletes the file
// when the list is empty. Failures are ignored: the list in memory stays the
// truth for this run.
void save_sidecar_file(const std::filesystem::path& file, const std::vector<Entry>& entries) noexcept;

}  // namespace velquor::ai_proc
