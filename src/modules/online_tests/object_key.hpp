#pragma once
// How an image URL names its cached file.
//
//   object_key_from_url("https://h/uploads/q7/Photo 1.PNG?sig=x") == "uploads/q7/Photo%201.PNG"
//   cached_image_name(that).file_name == "uploads_q7_Photo_201.PNG"
// A text that is no absolute URL is keyed by its base64 (so "jpg" files).
#include <optional>
#include <string>
#include <string_view>

namespace velquor::online_tests {

// The URL's serialised path without its leading slashes (an opaque path as
// it stands); the base64 of the text when it is no absolute URL.
std::string object_key_from_url(std::string_view url);

// True when the text parses as an absolute URL.
bool is_absolute_url(std::string_view text);

struct CachedImageName {
    std::string key;
    std::string extension;  // "jpg" when the key's file segment has none
    std::string stem;       // the key without the extension and its dot
    std::string safe_stem;  // the stem with every other character than letters, digits, "-", "." and "_" as "_"
    std::string file_name;  // safe stem, ".", extension
};
CachedImageName cached_image_name(std::string_view url);

// The text after the last "." of a file name, unless that "." leads or the
// name is ".."; "" when the name ends in ".".
std::optional<std::string_view> name_extension(std::string_view name);

std::string safe_stem_of(std::string_view stem);

}  // namespace velquor::online_tests
