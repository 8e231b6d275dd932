#pragma once
// The content type of a served front-end file, from its leading bytes and
// from the path that was asked for (not the key that was found).
#include <cstdint>
#include <span>
#include <string_view>

namespace velquor::config {

// ".svg" paths go straight to the extension table; otherwise a recognised
// file signature wins; otherwise the text after the last "." (the whole
// path when it has none), case-sensitive, with "text/html" for anything the
// table does not name.
std::string_view asset_content_type(std::string_view requested_path, std::span<const std::uint8_t> bytes);

// The signature step alone: the recognised type, or "" when none is.
std::string_view sniff_content_type(std::span<const std::uint8_t> bytes);

// The extension step alone.
std::string_view content_type_for_extension(std::string_view requested_path);

}  // namespace velquor::config
