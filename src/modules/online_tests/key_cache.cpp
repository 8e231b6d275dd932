/*
 * Stores, reads, deletes and lists text values as files in the cache folder under the app's data
 * folder. The three calls that take a key check it before any path is built from it, then work on
 * the one file it names. Nothing is kept in memory between calls, so the folder itself is the only
 * record of which keys exist.
 */
#include "modules/online_tests/key_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "modules/online_tests/data_dir.hpp"
#include "modules/online_tests/log_target.hpp"
#include "modules/online_tests/plain_names.hpp"
#include "platform/private_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/nofollow_file.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::online_tests {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppDirFailed = "Failed to get app data dir: ";

// Without separators the key cannot lead out of the cache folder. "." and ".." need no refusal
// here, as the ending makes them the plain names "..json" and "...json".
void check_key(const std::string& key) {
    if (!is_plain_name_part(key)) throw Error("Invalid cache key: " + key);
}

fs::path cache_dir(const shell::AppHandle& app) { return data_dir_or_fail(app, kAppDirFailed) / "cache"; }
fs::path key_file(const fs::path& dir, const std::string& key) { return dir / (key + ".json"); }

// lstat looks at the entry itself, so even a dangling link counts as present and is not reported
// as a missing file.
bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

void save_cache_to_file(const shell::AppHandle& app, const std::string& key, const std::string& value) {
    log::info(kLogTarget, "💾 [CACHE] Saving to file: {}", key);
    check_key(key);
    const fs::path dir = cache_dir(app);
    try {
        // On a first save the folder may not exist yet; loading, deleting and listing do not
        // create it.
        platform::create_owner_only_dirs(dir);
    } catch (const Error& e) {
        throw Error("Failed to create cache directory: " + e.context());
    }
    try {
        write_file_atomic(key_file(dir, key), value);
    } catch (const Error& e) {
        throw Error("Failed to write cache file: " + e.context());
    }
    log::info(kLogTarget, "💾 [CACHE] ✅ Saved to file: {} ({} bytes)", key, value.size());
}

std::optional<std::string> load_cache_from_file(const shell::AppHandle& app, const std::string& key) {
    log::info(kLogTarget, "📂 [CACHE] Loading from file: {}", key);
    check_key(key);
    const fs::path file = key_file(cache_dir(app), key);
    // A key never saved is an ordinary answer, not an error; only a file that is there and cannot
    // be read throws.
    if (!present(file)) {
        log::info(kLogTarget, "📂 [CACHE] File not found: {}", key);
        return std::nullopt;
    }
    std::string text;
    try {
        text = read_text_file_nofollow(file);
    } catch (const Error& e) {
        throw Error("Failed to read cache file: " + e.context());
    }
    log::info(kLogTarget, "📂 [CACHE] ✅ Loaded from file: {} ({} bytes)", key, text.size());
    return text;
}

void delete_cache_file(const shell::AppHandle& app, const std::string& key) {
    log::info(kLogTarget, "🗑️  [CACHE] Deleting file: {}", key);
    check_key(key);
    const fs::path file = key_file(cache_dir(app), key);
    // Deleting an absent key succeeds, so a repeated delete does no harm.
    if (!present(file)) return;
    // unlink removes the entry itself: for a link, the link goes and its target stays.
    if (::unlink(file.c_str()) != 0) throw Error("Failed to delete cache file: " + last_os_error_text());
    log::info(kLogTarget, "🗑️  [CACHE] ✅ Deleted file: {}", key);
}

std::vector<std::string> get_all_cache_keys(const shell::AppHandle& app) {
    log::info(kLogTarget, "📋 [CACHE] Getting all cache keys");
    const fs::path dir = cache_dir(app);
    std::vector<std::string> keys;
    struct stat st {};
    // No folder means nothing was saved yet, which gives an empty list instead of an error.
    if (::stat(dir.c_str(), &st) != 0) return keys;
    const FolderListing listing = list_folder(dir);
    if (listing.error != 0) throw Error("Failed to read cache directory: " + os_error_text(listing.error));
    for (const std::string_view name : listing.names) {
        // The ending goes by name alone, so files that tests_cache_path names in this folder are
        // listed too: "7-tests-list-v2.json" gives "7-tests-list-v2".
        if (!is_valid_utf8(name) || !name.ends_with(".json")) continue;
        keys.emplace_back(name.substr(0, name.size() - 5));
    }
    log::info(kLogTarget, "📋 [CACHE] ✅ Found {} cache keys", keys.size());
    return keys;
}

}  // namespace velquor::online_tests
