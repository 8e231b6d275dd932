/*
 * Keeps a user's school logo on disk and answers its path. Caching checks the id, makes the
 * folder, and downloads only if no file of the expected name is there. Deleting removes the user's
 * whole folder, whatever extension the logo had, so the next caching call downloads again.
 */
#include "modules/online_tests/school_logo.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "modules/online_tests/data_dir.hpp"
#include "modules/online_tests/image_fetch.hpp"
#include "modules/online_tests/log_target.hpp"
#include "modules/online_tests/log_url.hpp"
#include "modules/online_tests/object_key.hpp"
#include "modules/online_tests/plain_names.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"

namespace velquor::online_tests {
namespace {

namespace fs = std::filesystem;

// is_plain_folder_name lets an empty text pass, so it is refused here: with an empty id logo_dir
// would be the folder shared by all users, and a delete would clear everyone's logos.
void check_user(const std::string& user_id) {
    if (user_id.empty() || !is_plain_folder_name(user_id)) throw Error("Invalid user id: " + user_id);
}

fs::path logo_dir(const shell::AppHandle& app, const std::string& user_id) {
    return data_dir_or_fail(app, "Failed to get app data dir: ") / "cache" / "school-logos" / user_id;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string logo_file_name(std::string_view logo_url) {
    const std::string key = object_key_from_url(logo_url);
    // The last segment that is neither empty nor ".".
    std::string_view rest = key, segment;
    // Walks back from the end: for "img/crest.svg/" the first segment is empty, so the rest is cut
    // to "img/crest.svg" and the next round finds "crest.svg".
    while (!rest.empty()) {
        const std::size_t cut = rest.find_last_of("/\\");
        const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        if (!last.empty() && last != ".") {
            segment = last;
            break;
        }
        if (cut == std::string_view::npos) break;
        rest = rest.substr(0, cut);
    }
    // When no segment was found the view is still empty, has no extension, and gives "png".
    const std::optional<std::string_view> ext = name_extension(segment);
    return "school_logo." + std::string(ext ? *ext : "png");
}

runtime::Task<std::string> cache_school_logo(shell::AppHandle app, std::string logo_url, std::string user_id) {
    log::info(kLogTarget, "🏫 [SCHOOL LOGO] Caching logo for user {}", user_id);
    log::info(kLogTarget, "   URL: {}", url_for_log(logo_url));
    check_user(user_id);
    const fs::path dir = logo_dir(app, user_id);
    try {
        // Done before the request, so a folder that cannot be made fails without a download.
        platform::create_owner_only_dirs(dir);
    } catch (const Error& e) {
        throw Error("Failed to create logos directory: " + e.context());
    }
    const fs::path path = dir / logo_file_name(logo_url);
    // A hit is judged by name alone: another address with the same extension gets the file already
    // there until delete_school_logo clears the folder.
    if (present(path)) {
        log::info(kLogTarget, "✅ [CACHE HIT] Logo already cached");
        log::info(kLogTarget, "   Path: {}", path.string());
        co_return path.string();
    }
    log::info(kLogTarget, "⬇️  [DOWNLOADING] School logo");
    const std::size_t size = co_await fetch_image_into(app, logo_url, path, {"Failed to download logo: ", "Failed to write logo file: "});
    log::info(kLogTarget, "💾 [SAVED] Logo cached successfully");
    log::info(kLogTarget, "   Size: {} bytes", size);
    log::info(kLogTarget, "   Path: {}", path.string());
    co_return path.string();
}

void delete_school_logo(const shell::AppHandle& app, const std::string& user_id) {
    log::info(kLogTarget, "🗑️ [SCHOOL LOGO] Deleting logo for user {}", user_id);
    check_user(user_id);
    const fs::path dir = logo_dir(app, user_id);
    if (!present(dir)) {
        log::info(kLogTarget, "   No logo directory found for user {}", user_id);
        return;
    }
    std::error_code ec;
    // With the error_code a failure comes back as a value and can be thrown as an Error with the
    // command's text. A folder that vanished since the check is no failure.
    fs::remove_all(dir, ec);  // links inside are removed, never followed
    if (ec) throw Error("Failed to delete logo directory: " + os_error_text(ec.value()));
    log::info(kLogTarget, "✅ [DELETED] School logo cache cleared for user {}", user_id);
}

}  // namespace velquor::online_tests
