// The media types the lab frames rely on, by file extension.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "modules/offline_labs/lab_file_server.hpp"

namespace velquor::offline_labs {
namespace {

// Keys are lower case and carry no dot, since lab_mime_type compares them with a lowered
// extension. The length 27 has to change with the list: a larger number would leave empty pairs at
// the end, and an empty key would match a path that ends in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kMediaTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
}};

// The length of "woff2"; a longer key in the table is not reached until this grows with it.
constexpr std::size_t kLongestExtension = 5;

}  // namespace

std::optional<std::string_view> lab_mime_type(std::string_view path) {
    // The last dot counts, so "app.min.js" gives "js". A dot in a folder name can be picked too:
    // "v1.2/readme" gives "2/readme", which the length check turns away.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ext = path.substr(dot + 1);
    if (ext.size() > kLongestExtension) return std::nullopt;
    std::string lower(ext);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [known, type] : kMediaTypes) {
        if (known == lower) return type;
    }
    return std::nullopt;
}

}  // namespace velquor::offline_labs
