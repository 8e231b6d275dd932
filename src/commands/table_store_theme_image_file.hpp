#pragma once
// Store, theme, image-cache, file and platform commands. None takes a
// managed state. Synchronous ones take the application handle after their
// arguments, asynchronous ones before.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto store_theme_image_file() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Sync = CommandMode::Sync;
    constexpr auto Async = CommandMode::Async;
    return std::to_array<CommandDecl>({
        // key/value store and theme
        {"store_data", Sync, {text("key"), json_value("value"), app()}},
        {"get_data", Sync, {text("key"), app()}},
        {"delete_data", Sync, {text("key"), app()}},
        {"get_all_keys", Sync, {app()}},
        {"save_test_data", Sync, {json_value("testData"), app()}},
        {"get_test_data", Sync, {text("testId"), app()}},
        {"get_theme", Sync, {app()}},
        {"set_theme", Sync, {text("theme"), app()}},
        {"get_all_projects", Sync, {app()}},
        // the test-image cache
        {"find_cached_image", Sync, {text("s3Url"), text("userId"), text("testId"), app()}},
        {"check_image_cache", Sync, {text("s3Url"), text("userId"), text("testId"), app()}},
        // files, folders and documents
        {"read_file_as_base64", Sync, {text("filePath"), app()}},
        {"get_pdf_base64", Sync, {text("path"), app()}},
        {"save_to_downloads", Async, {text("fileName"), text("base64Data")}},
        {"show_in_folder", Sync, {text("path")}},
        {"select_directory", Async, {}},
        {"generate_pdf", Async, {text("htmlContent"), text("outputPath")}},
        {"decrypt_pdf", Async, {text("inputPath"), text("outputPath"), text("password")}},
        // application
        {"boot_report", Sync, {text("line"), app()}},
        {"get_platform", Sync, {}},
    });
}

}  // namespace velquor::commands::tables
