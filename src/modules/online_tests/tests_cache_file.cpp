#include "modules/online_tests/tests_cache_file.hpp"

#include <sys/stat.h>

#include <chrono>

#include "types/online_tests/tests_cache.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/nofollow_file.hpp"

namespace velquor::online_tests {

namespace tt = types::online_tests;

std::filesystem::path tests_cache_path(const std::filesystem::path& data_dir, std::string_view user_id) {
    return data_dir / "cache" / (std::string(user_id) + "-tests-list-v2.json");
}

bool tests_cache_present(const std::filesystem::path& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string tests_cache_text(std::string_view list_json, std::int64_t unix_ms) {
    std::string out = "{\"data\":";
    out.reserve(list_json.size() + 40);
    out += list_json;
    out += ",\"timestamp\":";
    json::append_i64(out, unix_ms);
    out += '}';
    return out;
}

void write_tests_cache(const std::filesystem::path& path, std::string_view list_json) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string text = tests_cache_text(list_json, now < 0 ? 0 : now);
    try {
        write_file_atomic(path, text);
    } catch (const Error&) {
        // Only a fallback for later: the fetch goes on without it.
    }
}

std::string read_tests_cache(const std::filesystem::path& path) {
    std::string text;
    try {
        text = read_text_file_nofollow(path);
    } catch (const Error& e) {
        throw Error("Failed to read cache: " + e.context());
    }
    return tt::rewrite_cached_tests_text(text);
}

}  // namespace velquor::online_tests
