/*
 * Carries out the front end's commands to read, write, delete, create and list. Each command
 * checks the path with ensure_path_allowed on its own task, then sends a *_work function to the
 * blocking pool, where the system calls are made. Failures come back as exceptions and are
 * reworded with the command's prefix, by guarded() for four of the commands and by list_work for
 * listing.
 */
#include "modules/filesystem/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <type_traits>

#include "modules/filesystem/path_guard.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/outermost_message.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::filesystem {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNulText = "file name contained an unexpected NUL byte";

[[noreturn]] void fail(int err) {
    if (err == EINVAL) throw Error("not a regular file");
    throw_os_error(err);
}

// System calls stop at the first NUL, so without this check "a.txt", a NUL and ".png" would act on
// "a.txt".
void no_nul(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw Error(std::string(kNulText));
}

void write_work(const std::string& path, const std::string& contents) {
    no_nul(path);
    const RegularFile file = open_regular_nofollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) fail(file.error);
    const int err = write_all(file.fd.get(), contents);
    // kWroteNothing has a text of its own from write_failure_text, so it is sorted out before
    // fail() treats the value as a system error.
    if (err == kWroteNothing) throw Error(write_failure_text(err));
    if (err != 0) fail(err);
}

std::string read_work(const std::string& path) {
    no_nul(path);
    const RegularFile opened = open_regular_nofollow(path, O_RDONLY);
    if (!opened) fail(opened.error);
    WholeFile file = read_to_end(opened.fd.get(), opened.size());
    if (file.error != 0) fail(file.error);
    std::string text(file.bytes.begin(), file.bytes.end());
    // Text that is not UTF-8 is refused whole, not repaired, so the caller never gets altered
    // contents.
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

void delete_work(const std::string& path) {
    no_nul(path);
    // unlink never follows a link and never removes a folder.
    if (::unlink(path.c_str()) < 0) fail(errno);
}

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir, making missing parents first; an existing folder is success.
void make_folder(const fs::path& p) {
    // With only "a" present, "a/b/c" fails with ENOENT, the recursion makes "a/b", and the second
    // mkdir then makes "a/b/c".
    if (::mkdir(p.c_str(), 0777) == 0) return;
    int err = errno;
    if (err == ENOENT) {
        const fs::path parent = p.parent_path();
        if (parent.empty() || parent == p) throw Error("failed to create whole tree");
        make_folder(parent);
        if (::mkdir(p.c_str(), 0777) == 0) return;
        err = errno;
    }
    // Asked only after mkdir has failed, so a folder that something else made in the meantime is
    // also success.
    if (is_folder(p)) return;
    fail(err);
}

void create_dir_work(const std::string& path) {
    no_nul(path);
    if (path.empty()) return;
    // A trailing separator names the same folder.
    fs::path p(path);
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    // "a/b/" has become "a/b" by now, so parent_path takes off a real name at each step.
    make_folder(p);
}

// Throws the whole learner's text: the two failures have prefixes of their own.
std::vector<std::string> list_work(const std::string& path) {
    try {
        no_nul(path);
    } catch (const Error& e) {
        throw Error("Failed to read directory: " + e.context());
    }
    if (path.empty()) throw Error("Failed to read directory: " + os_error_text(ENOENT));
    const FolderListing listing = list_folder(path);
    if (listing.error != 0) throw Error("Failed to read directory: " + os_error_text(listing.error));
    if (listing.entry_error != 0) throw Error("Failed to read entry: " + os_error_text(listing.entry_error));
    std::vector<std::string> names;
    names.reserve(listing.names.size());
    // A name that is not valid UTF-8 comes back with replacement characters and no longer matches
    // the entry on disk.
    for (const std::string& name : listing.names) names.push_back(utf8_lossy(name));
    return names;
}

// The guard runs on the command's task; the work on the blocking pool. A
// failure gets the command's prefix.
template <typename F>
runtime::Task<std::invoke_result_t<F&>> guarded(shell::AppHandle& app, const std::string& path,
                                                std::string_view prefix, F work) {
    // Outside the try, so a refusal reaches the learner without the prefix. The references stay
    // valid because each command awaits this task while its own parameters are alive.
    ensure_path_allowed(app, path);
    std::exception_ptr failure;
    try {
        co_return co_await app.runtime().spawn_blocking(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    throw Error(std::string(prefix) + outermost_message(failure));
}

}  // namespace

runtime::Task<void> write_text_file(shell::AppHandle app, std::string path, std::string contents) {
    // The work owns its copy of the path, because guarded() still reads the command's own.
    auto work = [path, contents = std::move(contents)] { write_work(path, contents); };
    co_await guarded(app, path, "Failed to write file: ", std::move(work));
}

runtime::Task<std::string> read_text_file(shell::AppHandle app, std::string path) {
    auto work = [path] { return read_work(path); };
    co_return co_await guarded(app, path, "Failed to read file: ", std::move(work));
}

runtime::Task<void> delete_file(shell::AppHandle app, std::string path) {
    auto work = [path] { delete_work(path); };
    co_await guarded(app, path, "Failed to delete file: ", std::move(work));
}

runtime::Task<void> create_directory(shell::AppHandle app, std::string path) {
    auto work = [path] { create_dir_work(path); };
    co_await guarded(app, path, "Failed to create directory: ", std::move(work));
}

runtime::Task<std::vector<std::string>> list_directory(shell::AppHandle app, std::string path) {
    // Does not use guarded(), which would put a second prefix before the texts list_work has
    // already worded.
    ensure_path_allowed(app, path);
    auto work = [path] { return list_work(path); };
    std::exception_ptr failure;
    try {
        co_return co_await app.runtime().spawn_blocking(std::move(work));
    } catch (const Error&) {
        throw;  // already worded
    } catch (...) {
        failure = std::current_exception();
    }
    throw Error("Failed to read directory: " + outermost_message(failure));
}

}  // namespace velquor::filesystem
