/*
 * Keeps learners' files in one private folder and does the file work on the blocking pool, so the
 * coroutines never wait on a write or an unlink themselves. cleanup() is built on delete_file()
 * and swallows its errors, while the other calls let them through.
 */
#include "modules/code_run/temp_file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/nofollow_file.hpp"
#include "util/os_error.hpp"

namespace velquor::code_run {
namespace fs = std::filesystem;

TempFileSystem TempFileSystem::create(const shell::AppHandle& app) {
    const fs::path temp = app.folders().temp_dir;
    // The parent comes first: whoever can write to it could rename or replace the folder made
    // inside it.
    platform::ensure_private_shared_dir(temp);
    fs::path dir = temp / "lumetra-compiler";
    platform::ensure_private_shared_dir(dir);
    return TempFileSystem(std::move(dir));
}

// name must be relative, since joining an absolute path would drop dir_. The job owns its copies
// of path and content because it runs on another thread.
runtime::Task<fs::path> TempFileSystem::write_file(runtime::Runtime& rt, std::string name, std::string content) const {
    fs::path target = dir_ / name;
    auto job = [target, content = std::move(content)] { write_file_nofollow(target, content); };
    co_await rt.spawn_blocking(std::move(job));
    co_return target;
}

runtime::Task<void> TempFileSystem::delete_file(runtime::Runtime& rt, std::string name) const {
    fs::path target = dir_ / name;
    struct stat st {};
    if (::stat(target.c_str(), &st) < 0) co_return;
    auto job = [target] {
        // ENOENT is accepted because the file may vanish between the stat and this call.
        if (::unlink(target.c_str()) < 0 && errno != ENOENT) throw_os_error(errno);
    };
    co_await rt.spawn_blocking(std::move(job));
}

runtime::Task<void> TempFileSystem::cleanup(runtime::Runtime& rt, std::string base) const {
    static constexpr std::string_view kSuffixes[] = {".c",     ".cpp", ".py", ".js",  ".java", ".php",
                                                     ".class", ".exe", ".o",  ".out", ""};
    for (std::string_view suffix : kSuffixes) {
        // The try sits inside the loop, so one file that cannot be removed does not keep the later
        // suffixes from being tried.
        try {
            auto deleting = delete_file(rt, base + std::string(suffix));
            co_await std::move(deleting);
        } catch (...) {
            // A file that cannot be removed stays.
        }
    }
}

}  // namespace velquor::code_run
