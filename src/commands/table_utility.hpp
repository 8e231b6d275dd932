/*
 * Builds a compile-time table of command declarations, each pairing a name with a call mode and an
 * ordered parameter list. The helpers from shell::param describe the parameters and tell named
 * arguments, such as text and JSON values, apart from the application handle. Order matters: the
 * online-test, cache-file and school-logo entries list their parameters exactly as the handlers in
 * register_tests_commands() take them.
 */
#pragma once
// Test, cache and utility commands. None takes a managed state. Synchronous
// ones take the application handle after their arguments, asynchronous ones
// before.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

// Returns the array by value. The `auto` return type carries the entry count, so adding or
// removing an entry needs no number updated.
constexpr auto utility() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Sync = CommandMode::Sync;
    constexpr auto Async = CommandMode::Async;
    // An empty parameter list, as for `select_directory`, declares a command that takes nothing.
    // `filePath` of `generate_pdf_offline` is the one parameter here declared optional.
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
        // online tests and the test-image cache
        {"fetch_test_v2", Async, {app(), text("token"), text("userId"), text("serverUrl"), text("domainFlag")}},
        {"find_cached_image", Sync, {text("s3Url"), text("userId"), text("testId"), app()}},
        {"check_image_cache", Sync, {text("s3Url"), text("userId"), text("testId"), app()}},
        // cache files and school logos
        {"save_cache_to_file", Async, {app(), text("key"), text("value")}},
        {"load_cache_from_file", Async, {app(), text("key")}},
        {"delete_cache_file", Async, {app(), text("key")}},
        {"get_all_cache_keys", Async, {app()}},
        {"cache_school_logo", Async, {app(), text("logoUrl"), text("userId")}},
        {"delete_school_logo", Async, {app(), text("userId")}},
        // files, folders and documents
        {"read_file_as_base64", Sync, {text("filePath"), app()}},
        {"get_pdf_base64", Sync, {text("path"), app()}},
        {"save_to_downloads", Async, {text("fileName"), text("base64Data")}},
        {"show_in_folder", Sync, {text("path")}},
        {"select_directory", Async, {}},
        {"generate_pdf", Async, {text("htmlContent"), text("outputPath")}},
        {"decrypt_pdf", Async, {text("inputPath"), text("outputPath"), text("password")}},
        {"generate_pdf_offline", Async, {app(), text("html"), optional_text("filePath")}},
        // application
        {"boot_report", Sync, {text("line"), app()}},
        {"get_platform", Sync, {}},
    });
}

}  // namespace velquor::commands::tables
