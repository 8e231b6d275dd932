#pragma once
// Documents the front end made (pdf, csv, png, xlsx, docx), saved into the
// user's Downloads folder under a cleaned name that never replaces a file,
// and shown there in the file manager.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velquor::platform_utils {

// Each control character and each of < > : " | ? * becomes "-".
std::string sanitize_file_name(std::string_view name);
// The first n code points.
std::string truncate_chars(std::string_view text, std::size_t n);

// The saved file's full path. Throws velquor::Error with the learner's text.
// `downloads` is the folder, or none when the computer has none.
std::string save_base64_to_downloads(std::string_view file_name, std::string_view base64_data,
                                     const std::optional<std::filesystem::path>& downloads);

// Opens the file manager on a file inside the Downloads folder; `open` gets
// the file's verified canonical path. Throws velquor::Error with the
// learner's text.
void show_in_folder(std::string_view path, const std::optional<std::filesystem::path>& downloads,
                    const std::function<void(const std::filesystem::path&)>& open);

}  // namespace velquor::platform_utils
