#pragma once
// The toolchain store: where downloaded compilers and interpreters lie under
// the app's data folder, and the lookups of their executables.
//
//   BundledCompilers store(app);                       // one per use
//   if (store.is_compiler_ready(Language::C)) {
//       auto gcc = store.find_compiler_binary(Language::C);   // data/bundled-compilers/gcc/.../gcc
//   }
//
//   co_await store.download_compiler(Language::C);      // installs when not ready
//
// Layout: "compiler-downloads" holds the archives; "bundled-compilers" holds
// one folder per toolchain word (gcc, java, node, php, python) with the
// executable at most ten levels down, and the marker ".<word>-ready" that
// the installation writes when the toolchain is complete. Lookups never fail
// and never change anything on disk; folders are listed in name order, so
// the same tree always gives the same answer.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/bundled_compilers/download_table.hpp"
#include "modules/bundled_compilers/toolchain_sources.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "types/code/language.hpp"

namespace velquor::bundled_compilers {

using code::Language;

// The executable looked for in a language's toolchain folder ("clang",
// "clang++", "java", "node", "php", "python3").
std::string_view executable_name(Language language);
inline constexpr std::string_view kJavacName = "javac";

// Searches dir for a file (or link) named file_name: the folder's own
// entries first, then each sub-folder depth first, both in byte order of
// their names, at most max_depth levels (the file itself counting as one).
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& dir,
                                                         std::string_view file_name, std::uint8_t max_depth);
// How deep a toolchain's executable may sit in its folder.
inline constexpr std::uint8_t kExecutableSearchDepth = 10;

class BundledCompilers {
public:
    // Creates "compiler-downloads" and "bundled-compilers" in the data
    // folder. Throws velquor::Error "Failed to get app data directory" (with
    // the cause) when the data folder is unknown, or the system's error when
    // a folder cannot be made.
    // The sources are the app's ToolchainSources state, else the built-in ones.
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

    const ToolchainSources& sources() const { return sources_; }
    // The row of this platform (linux/x64).
    CompilerDownloadInfo get_download_info(Language language) const;
    // downloads_dir / "<word>.<extension>".
    std::filesystem::path archive_path(std::string_view folder_word, ArchiveType type) const;

    // The staged installation: nothing when the toolchain is ready; else
    // download, check, unpack, set up, mark and verify, with progress events
    // from 1 to 100. One installation of a toolchain at a time in the process
    // (a later caller waits, then finds it ready) and, through a lock on
    // ".bundled-compilers.lock", across processes. Throws velquor::Error with
    // the first failure's text.
    runtime::Task<void> download_compiler(Language language);

    // The steps, for the installation and its tests. download_file answers
    // the archive's SHA-256 when it was computed while receiving.
    runtime::Task<std::optional<std::string>> download_file(const CompilerDownloadInfo& row,
                                                            const std::filesystem::path& archive);
    runtime::Task<void> extract_archive(const std::filesystem::path& archive, const CompilerDownloadInfo& row,
                                        std::string folder_word, std::optional<std::string> known_sha256);
    void configure_php() const;
    runtime::Task<void> install_python_ml_libraries(Language language);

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
    ToolchainSources sources_;
};

}  // namespace velquor::bundled_compilers
