/*
 * Erases each folder-and-slash match in one forward pass, searching on from the cut so adjacent
 * repeats go too.
 */
#include "util/without_folder.hpp"

namespace velquor {

std::string without_folder(std::string text, const std::filesystem::path& folder) {
    const std::string prefix = folder.string() + "/";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

}  // namespace velquor
