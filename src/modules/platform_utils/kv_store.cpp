/*
 * Each change loads the whole object, alters it in memory and writes it all back. The lock has to
 * span the load and the write, or a change made by another instance in between would be lost.
 * Loading also records whether the old file has to be moved away, and the write acts on that.
 */
#include "modules/platform_utils/kv_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/file_lock.hpp"
#include "platform/private_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/os_error.hpp"
#include "util/nofollow_file.hpp"

namespace velquor::platform_utils {
namespace {

namespace fs = std::filesystem;

// No file leaves the defaults; a good file sets file and fills entries; a bad one sets file and
// unreadable and leaves entries empty.
struct Loaded {
    bool file = false;        // something stands at the path
    bool unreadable = false;  // it was valid UTF-8 but no JSON object
    json::Object entries;
};

Loaded read_store(const fs::path& path) {
    Loaded out;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return out;
    out.file = true;
    // Stays outside the try, so a failed read reaches the caller and is not mistaken for a corrupt
    // store that may be replaced.
    const std::string text = read_text_file_nofollow(path);
    try {
        json::Value v = json::parse(text);
        if (v.is_object()) {
            out.entries = std::move(v.as_object());
            return out;
        }
    } catch (const std::exception&) {
    }
    // Reached after a parse error and also for valid JSON of another kind, such as [1].
    out.unreadable = true;
    return out;
}

// Keeps a store that could not be read instead of writing over it.
void set_aside(const fs::path& path) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const fs::path aside = path.parent_path() / ("store.json.corrupt-" + std::to_string(ms));
    // Throwing here stops write_store before it replaces the file that could not be kept.
    if (std::rename(path.c_str(), aside.c_str()) != 0) throw_os_error(errno);
}

void write_store(const fs::path& path, const Loaded& store) {
    if (store.unreadable) set_aside(path);
    write_file_atomic(path, json::write_pretty(json::Value(store.entries)));
}

}  // namespace

fs::path store_path(const fs::path& data_dir) { return data_dir / "store.json"; }

void store_data(const fs::path& data_dir, std::string key, json::Value value) {
    const fs::path path = store_path(data_dir);
    try {
        // The lock file lies in this folder, so the folder has to exist before the lock is taken.
        platform::create_owner_only_dirs(data_dir);
    } catch (const Error& e) {
        throw Error(e.context());
    }
    const platform::FileLock across_instances = platform::FileLock::hold(platform::lock_file_beside(path));
    Loaded store = read_store(path);
    store.entries.insert_or_assign(std::move(key), std::move(value));
    write_store(path, store);
}

json::Value get_data(const fs::path& data_dir, std::string_view key) {
    Loaded store = read_store(store_path(data_dir));
    // A stored null and an absent key look the same to the caller.
    if (const json::Value* v = store.entries.find(key)) return *v;
    return {};
}

void delete_data(const fs::path& data_dir, std::string_view key) {
    const fs::path path = store_path(data_dir);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;  // nothing stored, nothing to lock
    const platform::FileLock across_instances = platform::FileLock::hold(platform::lock_file_beside(path));
    Loaded store = read_store(path);
    // The file may have gone while this call waited for the lock; going on would create an empty
    // store.
    if (!store.file) return;
    store.entries.erase(key);
    write_store(path, store);
}

std::vector<std::string> get_all_keys(const fs::path& data_dir) {
    Loaded store = read_store(store_path(data_dir));
    std::vector<std::string> keys;
    keys.reserve(store.entries.size());
    for (const json::Member& m : store.entries) keys.push_back(m.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace velquor::platform_utils
