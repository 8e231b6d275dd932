#pragma once
// A local file as a data URL, its media type from the extension (image types;
// anything else reads as image/jpeg).
#include <string>
#include <string_view>

namespace velquor::platform_utils {

std::string_view media_type_for(std::string_view path);

// The path with its leading "file://" prefixes dropped, as the read takes it.
std::string_view without_file_scheme(std::string_view path);

// "data:<type>;base64,<content>". Leading "file://" prefixes are dropped.
// Throws velquor::Error: "File does not exist", or the system's text when
// the file cannot be read.
std::string read_file_as_data_url(std::string_view path);

}  // namespace velquor::platform_utils
