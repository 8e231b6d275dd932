#include "modules/bundled_compilers/bundled_compilers.hpp"

#include <system_error>

#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::bundled_compilers {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "app_lib::modules::bundled_compilers";
constexpr std::uint8_t kSearchDepth = 10;

// Linux names of the executables the toolchains bring (no ".exe").
constexpr std::string_view kExecutables[] = {"gcc", "g++", "java", "node", "php", "python3", "python3"};

fs::path resolve_data_dir(const shell::AppHandle& app) {
    try {
        return app.data_dir();
    } catch (...) {
        throw Error("Failed to get app data directory", std::current_exception());
    }
}

}  // namespace

std::string_view executable_name(Language language) { return kExecutables[static_cast<std::size_t>(language)]; }

std::optional<fs::path> find_file_recursive(const fs::path& dir, std::string_view file_name, std::uint8_t max_depth) {
    if (max_depth == 0) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return std::nullopt;
    {
        fs::directory_iterator it(dir, ec), end;
        if (ec) return std::nullopt;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path& p = it->path();
            if (p.filename().string() != file_name) continue;
            const auto st = fs::symlink_status(p, ec);
            if (ec) continue;
            if (fs::is_regular_file(st) || fs::is_symlink(st)) return p;
        }
    }
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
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
}

std::optional<fs::path> BundledCompilers::find_compiler_binary(Language language) const {
    const fs::path folder = install_dir_ / std::string(code::folder_word(language));
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    return find_file_recursive(folder, executable_name(language), kSearchDepth);
}

std::optional<fs::path> BundledCompilers::find_javac() const {
    const fs::path folder = install_dir_ / "java";
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    return find_file_recursive(folder, kJavacName, kSearchDepth);
}

fs::path BundledCompilers::marker_path(std::string_view folder_word) const {
    return install_dir_ / ("." + std::string(folder_word) + "-ready");
}

bool BundledCompilers::is_compiler_ready(Language language) const {
    const std::string word(code::folder_word(language));
    std::error_code ec;
    if (!fs::exists(marker_path(word), ec)) {
        log::debug(kTarget, "Marker file not found for " + word);
        return false;
    }
    const auto binary = find_compiler_binary(language);
    if (!binary) {
        log::warn(kTarget, "Marker file exists but compiler path not found for " + word);
        return false;
    }
    if (!fs::exists(*binary, ec)) {
        log::warn(kTarget, "Marker file exists but binary not found for " + word);
        return false;
    }
    log::info(kTarget, "\u2713 " + word + " compiler ready");
    return true;
}

}  // namespace velquor::bundled_compilers
