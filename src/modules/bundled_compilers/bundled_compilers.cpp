/*
 * Lays out the toolchain store under the app's data folder and answers from the disk whether a
 * language's executable is there. The constructor fixes the paths and creates the folders that
 * downloading and extraction work in. Lookups go from a language to its folder word, then search
 * that folder for the executable's name. Readiness needs both the marker file and a binary that
 * can be found.
 */
#include "modules/bundled_compilers/bundled_compilers.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "modules/bundled_compilers/log_target.hpp"

#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::bundled_compilers {
namespace fs = std::filesystem;
namespace {


// Linux names of the executables the toolchains bring (no ".exe").
constexpr std::string_view kExecutables[] = {"clang", "clang++", "java", "node", "php", "python3", "python3"};

// The folder's entries in byte order of their names; unreadable ones are
// left out. Nothing when the folder cannot be listed.
std::optional<std::vector<fs::path>> sorted_entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    // An error while stepping ends the listing, but the entries read so far are still returned.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the search pick the same file each time.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return entries;
}

fs::path resolve_data_dir(const shell::AppHandle& app) {
    try {
        return app.data_dir();
    } catch (...) {
        throw Error("Failed to get app data directory", std::current_exception());
    }
}

}  // namespace

// Indexed by the enum's numeric value, so kExecutables must keep Language's order and have an
// entry for each value; python3 stands there twice because two values share it.
std::string_view executable_name(Language language) { return kExecutables[static_cast<std::size_t>(language)]; }

// Looks at a folder's own entries before its subfolders, then goes down depth first in name order.
// A max_depth of 1 covers dir alone, 2 its direct subfolders as well. The first match wins, even
// if a shallower one lies in a later branch.
std::optional<fs::path> find_file_recursive(const fs::path& dir, std::string_view file_name, std::uint8_t max_depth) {
    if (max_depth == 0) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return std::nullopt;
    const auto entries = sorted_entries(dir);
    if (!entries) return std::nullopt;
    for (const fs::path& p : *entries) {
        if (p.filename().native() != file_name) continue;
        const auto st = fs::symlink_status(p, ec);
        if (ec) continue;
        // A link is accepted without following it, so the result may be dangling.
        if (fs::is_regular_file(st) || fs::is_symlink(st)) return p;
    }
    for (const fs::path& p : *entries) {
        // is_directory follows links, so linked folders are entered too; max_depth ends a link
        // cycle.
        if (!fs::is_directory(p, ec)) continue;
        if (auto found = find_file_recursive(p, file_name, static_cast<std::uint8_t>(max_depth - 1))) return found;
    }
    return std::nullopt;
}

BundledCompilers::BundledCompilers(shell::AppHandle app) : app_(std::move(app)) {
    const fs::path data_dir = resolve_data_dir(app_);
    downloads_dir_ = data_dir / "compiler-downloads";
    install_dir_ = data_dir / "bundled-compilers";
    metadata_path_ = downloads_dir_ / ".download-metadata.json";
    lock_path_ = data_dir / ".bundled-compilers.lock";
    platform::create_owner_only_dirs(downloads_dir_);
    platform::create_owner_only_dirs(install_dir_);
    active_downloads_ = std::make_shared<ActiveDownloads>();
    sources_ = toolchain_sources(app_);
}

CompilerDownloadInfo BundledCompilers::get_download_info(Language language) const {
    // The qualified name is needed: inside the class the bare one finds this method, not the free
    // function.
    return bundled_compilers::get_download_info(platform::current_platform(), language, sources_);
}

fs::path BundledCompilers::archive_path(std::string_view folder_word, ArchiveType type) const {
    return downloads_dir_ / (std::string(folder_word) + "." + std::string(archive_extension(type)));
}

std::optional<fs::path> BundledCompilers::find_compiler_binary(Language language) const {
    const fs::path folder = install_dir_ / std::string(code::folder_word(language));
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    return find_file_recursive(folder, executable_name(language), kExecutableSearchDepth);
}

std::optional<fs::path> BundledCompilers::find_javac() const {
    const fs::path folder = install_dir_ / "java";
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    return find_file_recursive(folder, kJavacName, kExecutableSearchDepth);
}

fs::path BundledCompilers::marker_path(std::string_view folder_word) const {
    // "java" gives ".java-ready", beside the toolchain folder and not in it, so swapping the
    // folder leaves the marker as it was.
    return install_dir_ / ("." + std::string(folder_word) + "-ready");
}

bool BundledCompilers::is_compiler_ready(Language language) const {
    const std::string word(code::folder_word(language));
    std::error_code ec;
    if (!fs::exists(marker_path(word), ec)) {
        log::debug(kLogTarget, "Marker file not found for {}", word);
        return false;
    }
    const auto binary = find_compiler_binary(language);
    if (!binary) {
        log::warn(kLogTarget, "Marker file exists but compiler path not found for {}", word);
        return false;
    }
    // exists follows links, so this catches a dangling link that find_file_recursive accepted.
    if (!fs::exists(*binary, ec)) {
        log::warn(kLogTarget, "Marker file exists but binary not found for {}", word);
        return false;
    }
    log::info(kLogTarget, "\u2713 {} compiler ready", word);
    return true;
}

}  // namespace velquor::bundled_compilers
