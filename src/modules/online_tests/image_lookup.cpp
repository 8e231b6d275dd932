/*
 * Looks for a test image in the user's and test's cache folder and logs each step. The address is
 * turned into a safe stem by cached_image_name, and the scan compares that stem with the folder's
 * file names, whatever their extension. Only when no file matches is the older double-extension
 * name tried.
 */
#include "modules/online_tests/image_lookup.hpp"

#include <sys/stat.h>

#include <memory>

#include "modules/online_tests/image_cache.hpp"
#include "modules/online_tests/log_target.hpp"
#include "modules/online_tests/object_key.hpp"
#include "modules/online_tests/plain_names.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::online_tests {
namespace {

namespace fs = std::filesystem;

void info(const std::string& line) { log::info(kImageLookupLogTarget, line); }

// stat follows links, so a link to a regular file counts, while a folder or a dangling link does
// not.
bool is_regular(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Answers the first match in the listing's order. A folder that cannot be read is logged and gives
// none, as if nothing matched.
std::optional<std::string> scan(const fs::path& folder, const std::string& safe_stem) {
    const FolderListing listing = list_folder(folder);
    if (listing.error != 0) {
        log::warn(kImageLookupLogTarget, "  ❌ Failed to read directory");
        return std::nullopt;
    }
    info("  📁 Scanning directory...");
    std::size_t count = 0;
    for (const std::string_view name : listing.names) {
        // The name goes into the log and the answer as text, so one that is not UTF-8 is passed
        // over, uncounted.
        if (!is_valid_utf8(name)) continue;
        const fs::path path = folder / std::string(name);
        if (!is_regular(path)) continue;
        ++count;
        const std::optional<std::string_view> ext = name_extension(name);
        // Cuts the last extension and its dot: "a_b.png" gives "a_b", while a name without an
        // extension is compared whole.
        const std::string_view key = ext ? name.substr(0, name.size() - ext->size() - 1) : name;
        info("    Checking file #" + std::to_string(count) + ": " + std::string(name) + " (key: " + std::string(key) +
             ")");
        if (key == safe_stem) {
            info("  ✅ MATCH FOUND! Cached image at: " + path.string());
            return path.string();
        }
    }
    info("  ❌ Image not found after checking " + std::to_string(count) + " files");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_cached_image(const shell::AppHandle& app, std::string_view s3_url,
                                             std::string_view user_id, std::string_view test_id) {
    info("🔍 [FIND_CACHED_IMAGE] Searching for cached image:");
    info("  S3 URL: " + std::string(s3_url));
    info("  User ID: " + std::string(user_id));
    info("  Test ID: " + std::string(test_id));
    const fs::path data_dir = app.data_dir();
    const fs::path folder = image_cache_root(data_dir) / std::string(user_id) / std::string(test_id);
    info("  Search folder: " + folder.string());
    struct stat st {};
    // The names are tested first and the test short-circuits, so an id such as ".." is never
    // looked up on disk; it is answered like a missing folder.
    if (!is_plain_folder_name(user_id) || !is_plain_folder_name(test_id) || ::stat(folder.c_str(), &st) != 0) {
        log::warn(kImageLookupLogTarget, "  ⚠️  Folder does not exist!");
        return std::nullopt;
    }
    const CachedImageName name = cached_image_name(s3_url);
    info("  Extracted object key: " + name.key);
    info("  Expected extension: " + name.extension);
    info("  Object key without extension: " + name.stem);
    info("  Safe object key (for comparison): " + name.safe_stem);
    info("  Looking for filename: " + name.file_name);

    if (std::optional<std::string> found = scan(folder, name.safe_stem)) return found;

    info("  ❌ Image not found in cache");
    info("  🔄 Checking for legacy double-extension format...");
    // The scan cuts one extension only: "a_b.png.png" gives "a_b.png", which differs from the stem
    // "a_b", so this form needs its own lookup.
    const std::string legacy = name.safe_stem + "." + name.extension + "." + name.extension;
    const fs::path legacy_path = folder / legacy;
    if (::stat(legacy_path.c_str(), &st) == 0) {
        info("  ✅ FOUND legacy format: " + legacy);
        return legacy_path.string();
    }
    info("  ❌ Legacy format also not found");
    return std::nullopt;
}

}  // namespace velquor::online_tests
