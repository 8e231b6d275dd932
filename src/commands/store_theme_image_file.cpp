// Key/value store, theme, image lookups, files as data URLs, Downloads, boot
// report, platform, and the document commands that have no body on this
// platform.
#include <optional>
#include <string>

#include "commands/families.hpp"
#include "modules/filesystem/path_guard.hpp"
#include "modules/online_tests/image_lookup.hpp"
#include "modules/platform_utils/boot_report.hpp"
#include "modules/platform_utils/data_url.hpp"
#include "modules/platform_utils/downloads.hpp"
#include "modules/platform_utils/kv_store.hpp"
#include "modules/platform_utils/store_entries.hpp"
#include "platform/file_manager.hpp"
#include "platform/platform_info.hpp"
#include "util/error.hpp"

namespace velquor::commands {

namespace pu = platform_utils;
namespace {

std::string guarded_data_url(const shell::AppHandle& app, const std::string& path) {
    filesystem::ensure_path_allowed(app, pu::without_file_scheme(path));
    return pu::read_file_as_data_url(path);
}

}  // namespace

void register_store_theme_image_file_commands(shell::Dispatcher& d) {
    // The store's commands answer the resolver's text alone when the data
    // folder cannot be found. A change waits for the store's lock, which
    // another instance on the folder may hold, for a bounded time only
    // (platform/file_lock.hpp): like every synchronous command they run on
    // the door's thread, in the order called.
    d.add("store_data", [](std::string key, json::Value value, shell::AppHandle app) {
        pu::store_data(app.data_dir(), std::move(key), std::move(value));
    });
    d.add("get_data", [](std::string key, shell::AppHandle app) { return pu::get_data(app.data_dir(), key); });
    d.add("delete_data", [](std::string key, shell::AppHandle app) { pu::delete_data(app.data_dir(), key); });
    d.add("get_all_keys", [](shell::AppHandle app) { return pu::get_all_keys(app.data_dir()); });
    d.add("get_theme", [](shell::AppHandle app) { return pu::get_theme(app.data_dir()); });
    d.add("set_theme",
          [](std::string theme, shell::AppHandle app) { pu::set_theme(app.data_dir(), std::move(theme)); });
    d.add("save_test_data", [](json::Value test_data, shell::AppHandle app) {
        pu::save_test_data(app.data_dir(), std::move(test_data));
    });
    d.add("get_test_data",
          [](std::string test_id, shell::AppHandle app) { return pu::get_test_data(app.data_dir(), test_id); });
    d.add("get_all_projects", [](shell::AppHandle app) { return json::Value(pu::get_all_projects(app.data_dir())); });

    d.add("find_cached_image", [](std::string s3_url, std::string user_id, std::string test_id,
                                  shell::AppHandle app) -> std::optional<std::string> {
        return online_tests::find_cached_image(app, s3_url, user_id, test_id);
    });
    d.add("check_image_cache",
          [](std::string s3_url, std::string user_id, std::string test_id, shell::AppHandle app) -> bool {
              return online_tests::find_cached_image(app, s3_url, user_id, test_id).has_value();
          });

    // Both read a file the page names: the app's own files are refused as in
    // the file commands.
    d.add("read_file_as_base64",
          [](std::string file_path, shell::AppHandle app) { return guarded_data_url(app, file_path); });
    d.add("get_pdf_base64", [](std::string path, shell::AppHandle app) { return guarded_data_url(app, path); });

    // The Downloads folder comes from the app's folders, looked up afresh at
    // start from a file the page can write; a run with a given root keeps
    // its own. The folder and each name are judged as the file commands' paths.
    d.add("save_to_downloads", [app = d.app()](std::string file_name, std::string base64_data) {
        return pu::save_base64_to_downloads(
            file_name, base64_data, app.folders().downloads_dir,
            [&app](const std::filesystem::path& p) { filesystem::ensure_path_allowed(app, p.native()); });
    });
    d.add("show_in_folder", [app = d.app()](std::string path) {
        pu::show_in_folder(path, app.folders().downloads_dir, [](const std::filesystem::path& file) {
            platform::show_in_file_manager(file);
        });
    });

    d.add("boot_report", [](std::string line, shell::AppHandle app) { pu::boot_report(app.data_dir(), line); });
    d.add("get_platform", [] { return std::string(platform::linux_profile().os); });

    // Each decodes its arguments (a bad one is refused as usual) and fails
    // with its fixed text; nothing is read, written or kept.
    d.add("select_directory", []() -> bool { throw Error("Not implemented - needs app context"); });
    d.add("decrypt_pdf", [](std::string, std::string, std::string) -> bool {
        throw Error("PDF decryption not yet implemented");
    });
    d.add("generate_pdf", [](std::string, std::string) -> bool {
        throw Error("PDF generation not yet implemented");
    });
}

}  // namespace velquor::commands
