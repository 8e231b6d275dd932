/*
 * Writes and reads the file that holds a user's last tests list. Writing puts a small wrapper with
 * a timestamp around the list's text and replaces the file. Reading goes through the size limit
 * and the UTF-8 check before the text is parsed and written out anew, so a caller gets the list
 * without its wrapper.
 */
#include "modules/online_tests/tests_cache_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "modules/online_tests/online_settings.hpp"
#include "types/online_tests/tests_cache.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/large_string.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::online_tests {

namespace tt = types::online_tests;

CacheTooLarge::CacheTooLarge(std::uint64_t limit)
    : Error("Failed to read cache: the tests list written out would be larger than " + limit_text(limit)) {}

std::filesystem::path tests_cache_path(const std::filesystem::path& data_dir, std::string_view user_id) {
    return data_dir / "cache" / (std::string(user_id) + "-tests-list-v2.json");
}

bool tests_cache_present(const std::filesystem::path& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string tests_cache_text(std::string_view list_json, std::int64_t unix_ms) {
    std::string out = "{\"data\":";
    // The fixed parts take 22 characters and a present-day millisecond stamp 13, so 40 spares a
    // second allocation.
    out.reserve(list_json.size() + 40);
    out += list_json;
    out += ",\"timestamp\":";
    json::append_i64(out, unix_ms);
    out += '}';
    return out;
}

void write_tests_cache(const std::filesystem::path& path, std::string& list_json) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Wrapped where it stands, not copied: the list may be tens of MiB.
    const std::size_t size = list_json.size();
    // An empty list leaves just the wrapper, and the append below skips its first 8 characters,
    // the head already inserted. The head must stay the same text as in tests_cache_text. A clock
    // before 1970 is stamped 0.
    const std::string tail = tests_cache_text("", now < 0 ? 0 : now);
    constexpr std::string_view head = "{\"data\":";
    list_json.insert(0, head);
    list_json.append(tail, head.size());
    try {
        write_file_atomic(path, list_json);
    } catch (const Error&) {
        // Only a fallback for later: the fetch goes on without it.
    }
    // Runs after a failed write too, so the caller has its list back either way. The tail goes
    // first, while the head still counts in the length.
    list_json.resize(head.size() + size);
    list_json.erase(0, head.size());
}

std::string read_tests_cache(const std::filesystem::path& path, std::uint64_t max_bytes) {
    RegularFile file = open_regular_nofollow(path, O_RDONLY);
    if (!file) throw Error("Failed to read cache: " + os_error_text(file.error));
    // Room for the wrapper around a list of the largest size written.
    if (file.size() > max_bytes + 64) throw CacheTooLarge(max_bytes);
    // The file may grow after its size was taken, so the bytes actually read are measured again
    // below.
    WholeFile read = read_to_end(file.fd.get(), file.size());
    if (read.error != 0) throw Error("Failed to read cache: " + os_error_text(read.error));
    if (read.bytes.size() > max_bytes + 64) throw CacheTooLarge(max_bytes);
    std::string text = string_copy_of(read.bytes);
    // Frees the raw bytes before the rewrite, which builds another text that may be as large.
    read = WholeFile{};
    if (!is_valid_utf8(text)) throw Error("Failed to read cache: stream did not contain valid UTF-8");
    try {
        return tt::rewrite_cached_tests_text(text, max_bytes);
    } catch (const tt::ListTooLarge&) {
        // The rewritten list can pass the limit although the file did not; callers see one error
        // type for both.
        throw CacheTooLarge(max_bytes);
    }
}

}  // namespace velquor::online_tests
