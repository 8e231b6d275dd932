// The checks a download listing must pass before anything is fetched.
#include <string>
#include <unordered_set>

#include "modules/offline_labs/lab_download.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "util/error.hpp"

namespace velquor::offline_labs {

void validate_lab_package(const LabPackage& package) {
    if (package.lab_id < 1) throw Error(std::string(texts::kInvalidLab));
    if (package.files.empty() || package.files.size() > kMaxLabFiles) throw Error(std::string(texts::kTooManyFiles));

    // Stays at or below kMaxLabBytes after each pass, so the subtraction in the check cannot wrap
    // below zero.
    std::uint64_t total = 0;
    for (const PackageFile& file : package.files) {
        // A sum that would pass 64 bits is over the limit as well.
        if (file.size > kMaxLabBytes - total) throw Error(std::string(texts::kTooLarge));
        total += file.size;
    }
    if (package.updated_at.empty() || package.issued_at.empty()) throw Error(std::string(texts::kListIncomplete));

    // Holds views into the strings of package.files, which must stay unchanged while the set is in
    // use.
    std::unordered_set<std::string_view> seen;
    seen.reserve(package.files.size());
    for (const PackageFile& file : package.files) {
        // The path rule runs first, so only paths that pass it enter the set; a failed insert
        // means the same path was listed twice.
        if (!is_safe_lab_path(file.path) || !seen.insert(file.path).second) {
            throw Error(std::string(texts::kInvalidPath) + file.path);
        }
        if (!std::string_view(file.url).starts_with("https://")) {
            throw Error(file.path + std::string(texts::kNotHttps));
        }
    }
    // The entry must match a listed path byte for byte, which also means it has passed the path
    // rule.
    if (!seen.contains(package.entry)) throw Error(std::string(texts::kNoEntryFile));
}

}  // namespace velquor::offline_labs
