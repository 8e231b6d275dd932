// The on-disk side of a runtime install: stale archives, the search for the
// program, flattening and unpacking.
#include <sys/stat.h>

#include <algorithm>

#include "archive/extract.hpp"
#include "modules/ai_runtime/runtime_install.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;

// With backend "cpu" this matches "cpu.0a1b2c3d.zip" and "cpu.0a1b2c3d.zip.part", but not the
// staging folder "cpu.tmp". Removal errors are ignored.
void remove_stale_archives(const fs::path& build_dir, std::string_view backend, const std::vector<fs::path>& keep) {
    const std::string prefix = std::string(backend) + ".";
    std::error_code ec;
    for (fs::directory_iterator it(build_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool archive_name = name.ends_with(".zip") || name.ends_with(".tar.gz") || name.ends_with(".part");
        if (!archive_name || !name.starts_with(prefix)) continue;
        std::error_code type_ec;
        if (!fs::is_regular_file(it->path(), type_ec)) continue;
        // Whole paths are compared, so the entries of keep must be built from the same build_dir
        // as the one iterated here.
        if (std::find(keep.begin(), keep.end(), it->path()) != keep.end()) continue;
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
}

// Tests a folder's own entries first, then searches its subfolders one after another, each to its
// end. The depth counts the starting folder: 4 reaches a/b/c/name but not a/b/c/d/name.
std::optional<fs::path> find_runtime_file(const fs::path& folder, std::string_view name, unsigned depth) {
    if (depth == 0) return std::nullopt;
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // lstat reports the link itself, so the search does not follow a link out of the unpacked
        // folder.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            log::warn(kLogTarget, "[ai] skipping symlink in the runtime archive: {}", it->path().string());
        } else if (S_ISDIR(st.st_mode)) {
            folders.push_back(it->path());
        } else if (it->path().filename() == name) {
            return it->path();
        }
    }
    for (const fs::path& sub : folders) {
        if (auto found = find_runtime_file(sub, name, depth - 1)) return found;
    }
    return std::nullopt;
}

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Does not follow links, so even a dangling link counts as occupying the name.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

void make_executable(const fs::path& exe) {
    if (::chmod(exe.c_str(), 0755) != 0) throw_os_error(errno);
}

}  // namespace

// Makes the program sit directly in staging. If the archive wrapped it in a folder, as in
// "pkg/bin/prog", everything in "pkg/bin" moves up with it, so files next to the program stay next
// to it.
void flatten_runtime_blocking(const fs::path& staging, std::string_view exe) {
    const fs::path top = staging / std::string(exe);
    if (!is_file(top)) {
        const auto found = find_runtime_file(staging, exe, 4);
        if (!found) throw Error(std::string(exe) + " not found in the archive");
        const fs::path holder = found->parent_path();
        if (holder.empty()) throw Error(found->string() + " has no parent directory");
        std::error_code ec;
        // The names are collected before anything moves, because renaming entries during the
        // iteration would change the folder being read.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(holder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        // A listing that broke off is an error, as moving only part of the files would leave an
        // incomplete runtime.
        if (ec) throw_os_error(ec.value());
        for (const fs::path& entry : entries) {
            const fs::path target = staging / entry.filename();
            // A name already taken at the top keeps its entry; the nested one stays where it is.
            if (exists_no_follow(target)) continue;
            if (::rename(entry.c_str(), target.c_str()) != 0) throw_os_error(errno);
        }
        // Catches the case where something other than a regular file, such as a folder, holds the
        // program's name at the top and the move was skipped.
        if (!is_file(top)) throw Error(std::string(exe) + " still missing after flattening");
    }
    // Also reached when the program was at the top from the start, so the execute permission does
    // not depend on the archive.
    make_executable(top);
}

void extract_zip_blocking(const fs::path& archive_path, const fs::path& staging) {
    archive::ExtractOptions options;
    // Skipped entries are only logged and unpacking goes on; if the program was among them,
    // flattening fails later for want of it.
    options.on_skipped = [](std::string_view name) {
        log::warn(kLogTarget, "[ai] skipping unsafe zip entry: {}", std::string(name));
    };
    archive::extract_archive(archive_path, archive::ArchiveKind::Zip, staging, options);
}

void extract_tar_gz_blocking(const fs::path& archive_path, const fs::path& staging) {
    archive::ExtractOptions options;
    options.on_skipped = [](std::string_view name) {
        log::warn(kLogTarget, "[ai] skipping unsafe archive entry: {}", std::string(name));
    };
    archive::extract_archive(archive_path, archive::ArchiveKind::TarGz, staging, options);
}

}  // namespace velquor::ai_runtime
