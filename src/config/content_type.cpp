/*
 * Picks a content type by letting recognised leading bytes outrank the path. The extension table
 * is the fallback and always gives an answer, so callers never get an empty type.
 */
#include "config/content_type.hpp"

#include <utility>

namespace velquor::config {

std::string_view content_type_for_extension(std::string_view path) {
    auto dot = path.rfind('.');
    // Without a dot the whole path is looked up, so "json" gives application/json. A dot in a
    // folder name counts too: "v1.2/app" looks up "2/app" and ends as text/html.
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"bin", "application/octet-stream"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& [e, type] : kTable) {
        if (e == ext) return type;
    }
    return "text/html";
}

std::string_view asset_content_type(std::string_view requested_path, std::span<const std::uint8_t> bytes) {
    // An SVG that opens with "<?xml" would be sniffed as text/xml.
    if (!requested_path.ends_with(".svg")) {
        if (auto sniffed = sniff_content_type(bytes); !sniffed.empty() && sniffed != "text/plain") return sniffed;
    }
    return content_type_for_extension(requested_path);
}

}  // namespace velquor::config
