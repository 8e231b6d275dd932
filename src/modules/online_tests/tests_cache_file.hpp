#pragma once
// Each learner's last fetched tests list: <data>/cache/<userId>-tests-list-v2.json,
// compact {"data":[...],"timestamp":<ms>}. Only "data" is read back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace velquor::online_tests {

std::filesystem::path tests_cache_path(const std::filesystem::path& data_dir, std::string_view user_id);

// Anything at the path counts, a folder or a link included.
bool tests_cache_present(const std::filesystem::path& path) noexcept;

// The file's text for the list's JSON text (write_tests_list_text), stamped
// with the time in milliseconds.
std::string tests_cache_text(std::string_view list_json, std::int64_t unix_ms);

// Replaces the file as a whole (a crash leaves the old file or the new).
// A failure to write is not reported: the file is only a fallback. The
// list's text is wrapped in place for the write and handed back as it was.
void write_tests_cache(const std::filesystem::path& path, std::string& list_json);

// A cache file, or the list in it written out, past the limit.
class CacheTooLarge : public Error {
public:
    explicit CacheTooLarge(std::uint64_t limit);
};

// The list's JSON text, each test read and written again (the file is
// trusted no more than the server) under the same limit as a server's list:
// a file larger than it (with room for the wrapper), or a list that written
// out would be, fails with CacheTooLarge. Throws velquor::Error with "Failed
// to read cache: ", "Failed to parse cache wrapper: " or "Failed to parse
// cached tests: " and the cause's text.
std::string read_tests_cache(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace velquor::online_tests
