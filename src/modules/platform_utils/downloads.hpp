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

// Throws velquor::Error with its text when a path is one the app keeps to
// itself.
using PathCheck = std::function<void(const std::filesystem::path&)>;

// The saved file's full path. Throws velquor::Error with the learner's text.
// `downloads` is the folder, or none when the computer has none; it comes
// from a file the page may write, so `check` judges the folder before it is
// made and each name before it is created.
std::string save_base64_to_downloads(std::string_view file_name, std::string_view base64_data,
                                     const std::optional<std::filesystem::path>& downloads, const PathCheck& check);

// Opens the file manager on a file inside the Downloads folder; `open` gets
// the file's verified canonical path. Throws velquor::Error with the
// learner's text.
void show_in_folder(std::string_view path, const std::optional<std::filesystem::path>& downloads,
                    const std::function<void(const std::filesystem::path&)>& open);

}  // namespace velquor::platform_utils
