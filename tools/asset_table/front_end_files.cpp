/*
 * Walks the folder tree with error codes instead of exceptions and turns a failed walk into one
 * Error.
 */
#include "front_end_files.hpp"

#include <algorithm>
#include <system_error>

#include "util/error.hpp"

namespace velquor::asset_table {

std::vector<FrontEndFile> list_front_end_files(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Error("front-end folder not found: " + folder.string());

    std::vector<FrontEndFile> files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string key;
        // Built segment by segment, so js/app.js below the folder becomes "/js/app.js" whatever
        // separator the platform uses.
        for (const auto& part : it->path().lexically_relative(folder)) key += "/" + part.string();
        files.push_back({std::move(key), it->path()});
    }
    // Set here if opening the folder or a step of the walk failed; a partial list is never
    // returned.
    if (ec) throw Error("cannot read the front-end folder " + folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return files;
}

}  // namespace velquor::asset_table
