#pragma once
// A path as log lines show it: in double quotes, with each backslash and
// double quote inside escaped by a backslash.
#include <filesystem>
#include <string>

namespace velquor {

inline std::string quoted_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (const char c : path.native()) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace velquor
