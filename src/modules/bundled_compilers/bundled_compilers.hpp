#pragma once
// The toolchain store: where downloaded compilers and interpreters lie under
// the app's data folder, and the lookups of their executables.
//
//   BundledCompilers store(app);                       // one per use
//   if (store.is_compiler_ready(Language::C)) {
//       auto gcc = store.find_compiler_binary(Language::C);   // data/bundled-compilers/gcc/.../gcc
//   }
//
// Layout: "compiler-downloads" holds the archives; "bundled-compilers" holds
// one folder per toolchain word (gcc, java, node, php, python) with the
// executable at most ten levels down, and the marker ".<word>-ready" that
// the installation writes when the toolchain is complete. Lookups never fail
// and never change anything on disk.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/async_mutex.hpp"
#include "shell/app_handle.hpp"
#include "types/code/language.hpp"

namespace velquor::bundled_compilers {

using code::Language;

// The executable looked for in a language's toolchain folder ("gcc", "g++",
// "java", "node", "php", "python3").
std::string_view executable_name(Language language);
inline constexpr std::string_view kJavacName = "javac";

// Searches dir for a file (or link) named file_name: the folder's own
// entries first, then each sub-folder depth first in listing order, at most
// max_depth levels (the file itself counting as one).
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& dir,
                                                         std::string_view file_name, std::uint8_t max_depth);

class BundledCompilers {
public:
    // Creates "compiler-downloads" and "bundled-compilers" in the data
    // folder. Throws velquor::Error "Failed to get app data directory" (with
    // the cause) when the data folder is unknown, or the system's error when
    // a folder cannot be made.
    explicit BundledCompilers(shell::AppHandle app);

    const shell::AppHandle& app() const { return app_; }
    const std::filesystem::path& downloads_dir() const { return downloads_dir_; }
    const std::filesystem::path& install_dir() const { return install_dir_; }
    const std::filesystem::path& metadata_path() const { return metadata_path_; }
    const std::filesystem::path& lock_path() const { return lock_path_; }

    std::optional<std::filesystem::path> find_compiler_binary(Language language) const;
    std::optional<std::filesystem::path> find_javac() const;
    // The marker is there and the executable is found and exists.
    bool is_compiler_ready(Language language) const;
    std::filesystem::path marker_path(std::string_view folder_word) const;

    // The toolchain words whose installation runs through this store.
    struct ActiveDownloads {
        runtime::AsyncMutex mutex;
        std::map<std::string, bool> words;
    };
    const std::shared_ptr<ActiveDownloads>& active_downloads() const { return active_downloads_; }

private:
    shell::AppHandle app_;
    std::filesystem::path downloads_dir_;
    std::filesystem::path install_dir_;
    std::filesystem::path metadata_path_;
    std::filesystem::path lock_path_;
    std::shared_ptr<ActiveDownloads> active_downloads_;
};

}  // namespace velquor::bundled_compilers
