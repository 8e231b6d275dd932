#include "platform/run_temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/dir_stream.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/writer_lock.hpp"

namespace velquor::platform {
namespace fs = std::filesystem;
namespace {

std::string name_prefix(uid_t uid = ::geteuid()) { return "velquor-" + std::to_string(uid) + "-"; }

// What mkdtemp makes of the prefix: six more characters.
bool is_run_folder_name(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

}  // namespace

int remove_abandoned_run_temp_dirs(const fs::path& base) { return remove_abandoned_run_temp_dirs(base, ::geteuid()); }

int remove_abandoned_run_temp_dirs(const fs::path& base, uid_t uid) {
    const std::string prefix = name_prefix(uid);
    const DirStream listing(::opendir(base.c_str()));
    if (!listing) return 0;
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(listing.get())) {
        if (!is_run_folder_name(e->d_name, prefix)) continue;
        // Any user may fill a shared temp folder with names like ours:
        // theirs are passed over on the entry alone, never opened.
        struct stat st {};
        if (::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != uid)
            continue;
        candidates.emplace_back(e->d_name);
    }
    int removed = 0;
    for (const std::string& name : candidates) {
        // Locked, and still the folder the name stands for: a live run's
        // folder, or what was swapped for a link since, is left.
        const std::optional<UnusedEntry> left =
            claim_unused_entry(::dirfd(listing.get()), name.c_str(), EntryKind::Folder);
        if (!left || left->status.st_uid != uid) continue;
        std::error_code gone;
        fs::remove_all(base / name, gone);
        if (!gone) ++removed;
    }
    return removed;
}

RunTempDir::RunTempDir(fs::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

RunTempDir::~RunTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::shared_ptr<RunTempDir> RunTempDir::claim_in(const fs::path& base) {
    (void)remove_abandoned_run_temp_dirs(base);
    const std::string templ = (base / (name_prefix() + "XXXXXX")).string();
    // A start beside this one may take a new folder for abandoned in the
    // moment before it is locked; it is gone then, and another is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = templ;
        if (::mkdtemp(name.data()) == nullptr)
            throw Error("could not create a private folder in " + base.string(),
                        os_error_cause(errno));
        UniqueFd fd = lock_new_entry(
            UniqueFd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), name);
        if (fd) return std::shared_ptr<RunTempDir>(new RunTempDir(fs::path(name), std::move(fd)));
    }
    throw Error("could not create a private folder in " + base.string());
}

std::shared_ptr<RunTempDir> RunTempDir::claim(const EnvLookup& env) {
    std::vector<fs::path> bases;
    if (auto runtime = absolute_path_var(env, "XDG_RUNTIME_DIR")) {
        std::error_code ec;
        if (fs::is_directory(*runtime, ec)) bases.push_back(*runtime);
    }
    bases.push_back(absolute_path_var(env, "TMPDIR").value_or("/tmp"));
    std::exception_ptr failure;
    for (const fs::path& base : bases) {
        try {
            return claim_in(base);
        } catch (const Error&) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

}  // namespace velquor::platform
