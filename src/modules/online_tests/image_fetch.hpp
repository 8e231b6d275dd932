#pragma once
// Downloads an image into a cache: a GET within the image limits of the
// online-tests settings, and the body written atomically to `path`.
// Failures are velquor::Error with the learner's text: "Failed to create
// client: …", "Failed to read bytes: …", "<download_failed>…" (no answer),
// "Server returned status: 404 Not Found", "<write_failed>…".
//
//   const std::size_t size = co_await fetch_image_into(app, url, path, {"Failed to download: ", "Failed to write file: "});
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::online_tests {

// Where the caches' texts differ.
struct ImageFetchTexts {
    std::string_view download_failed;
    std::string_view write_failed;
};

// The body's size in bytes once it is in place.
runtime::Task<std::size_t> fetch_image_into(shell::AppHandle app, std::string url, std::filesystem::path path,
                                            ImageFetchTexts texts);

}  // namespace velquor::online_tests
