#include "shell/plugins/update_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/app_folders.hpp"
#include "platform/environment.hpp"
#include "platform/private_dir.hpp"
#include "platform/protected_entries.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/lock_wait.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/same_file.hpp"
#include "util/whole_file.hpp"

namespace velquor::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Named in the list of what no page may write (platform/protected_entries.hpp).
constexpr std::string_view kRecordFile = platform::kUpdateRecordName;

// A build's name as the record may hold it: one file-name part.
bool plain_build_name(std::string_view build) {
    if (build.empty() || build == "." || build == ".." || build.size() > 128) return false;
    for (const char c : build)
        if (c == '/' || c < 0x21 || c > 0x7e) return false;
    return true;
}

const char* step_text(UpdateRecord::Step step) {
    switch (step) {
        case UpdateRecord::Step::Confirming: return "confirming";
        case UpdateRecord::Step::RollingBack: return "rolling-back";
        default: return "unconfirmed";
    }
}

// One digit, at most the tries a build has (a larger count, never written
// here, counts as all of them).
std::optional<int> tries_of(std::string_view text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return std::nullopt;
    return std::min(text[0] - '0', kNewBuildStartTries);
}

std::optional<UpdateRecord::Step> step_of(std::string_view text) {
    if (text == "unconfirmed") return UpdateRecord::Step::Unconfirmed;
    if (text == "confirming") return UpdateRecord::Step::Confirming;
    if (text == "rolling-back") return UpdateRecord::Step::RollingBack;
    return std::nullopt;
}

constexpr std::string_view kUpdaterLogTarget = "app_lib::shell::updater";

// The keys of the files a record names, in the order written.
constexpr std::pair<std::string_view, std::optional<FileIdentity> UpdateRecord::*> kRecordedFiles[] = {
    {"kept-program", &UpdateRecord::kept_program},
    {"kept-module", &UpdateRecord::kept_module},
    {"new-keeper", &UpdateRecord::new_keeper},
};

std::string identity_text(const FileIdentity& id) {
    return std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":" + std::to_string(id.size);
}

std::optional<FileIdentity> identity_from(const std::string& text) {
    unsigned long long dev = 0, ino = 0;
    long long size = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%llu:%llu:%lld%c", &dev, &ino, &size, &end) != 3 || ino == 0 || size < 0)
        return std::nullopt;
    return FileIdentity{static_cast<dev_t>(dev), static_cast<ino_t>(ino), static_cast<off_t>(size)};
}

// A kept file as an earlier build's install left it: the running build's
// own program or module under a second name, so a file of this user's that
// any user cannot change (a group-writable one is an ordinary install under
// umask 002), and a program its owner runs. What a page writes is not run by
// its owner; what another user put there is not this user's. Only the kept
// program goes in the program's place; a module is loaded, not run, and a
// keeper is only removed: their mode says nothing.
bool could_be_kept_build(const struct stat& st, bool runs) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (!runs || (st.st_mode & S_IXUSR) != 0) &&
           (st.st_mode & S_IWOTH) == 0;
}

// One lock file per install folder, named after the folder itself.
fs::path lock_file(const fs::path& lock_folder, const fs::path& install_folder) {
    struct stat st {};
    if (::stat(install_folder.c_str(), &st) != 0)
        throw Error("the update lock cannot be taken: " + install_folder.string(), os_error_cause(errno));
    char name[96];
    std::snprintf(name, sizeof name, "app.velquor.desk.update-%llx-%llx.lock",
                  static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return lock_folder / name;
}

UniqueFd open_lock_file(const fs::path& lock_folder, const fs::path& install_folder, uid_t uid) {
    const fs::path file = lock_file(lock_folder, install_folder);
    RegularFile opened = open_regular_nofollow(file, O_RDWR | O_CREAT, 0600);
    if (!opened) throw Error("the update lock cannot be taken: " + file.string(), os_error_cause(opened.error));
    // In this user's own private folder nobody else can make it; one that
    // is not ours all the same is not trusted.
    if (opened.status.st_uid != uid)
        throw Error("the update lock cannot be taken: " + file.string() + " belongs to another user");
    return std::move(opened.fd);
}

std::optional<FileIdentity> UpdateRecord::*recorded_file(std::string_view key) {
    for (const auto& [name, file] : kRecordedFiles)
        if (name == key) return file;
    return nullptr;
}

}  // namespace

fs::path update_record_file(const fs::path& program) { return program.parent_path() / kRecordFile; }

fs::path kept_program(const fs::path& program, std::string_view build) {
    return program.parent_path() / (program.filename().string() + "." + std::string(build));
}

std::optional<UpdateRecord> read_update_record(const fs::path& program) {
    const std::optional<std::string> text = read_whole_file_text(update_record_file(program));
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    std::optional<std::string> old_build, new_build;
    std::optional<UpdateRecord::Step> step;
    std::optional<int> tries;
    bool tries_read = false;
    UpdateRecord record;
    for (std::string key, value; lines >> key >> value;) {
        if (key == "old" && !old_build) old_build = value;
        else if (key == "new" && !new_build) new_build = value;
        else if (key == "step" && !step) step = step_of(value);
        else if (key == "tries" && !tries_read) {
            tries_read = true;
            tries = tries_of(value);
        } else if (const auto file = recorded_file(key); file && !(record.*file)) {
            record.*file = identity_from(value);
            if (!(record.*file)) return std::nullopt;
        } else
            return std::nullopt;
    }
    if (!old_build || !new_build || !step || (tries_read && !tries) || !plain_build_name(*old_build) ||
        !plain_build_name(*new_build) || *old_build == *new_build)
        return std::nullopt;
    record.old_build = *old_build;
    record.new_build = *new_build;
    record.step = *step;
    record.tries = tries.value_or(kNewBuildStartTries);
    // Every step may put the kept program in the program's place: a record
    // whose kept program is not the install's is none.
    const fs::path kept = kept_program(program, record.old_build);
    struct stat st {};
    if (::lstat(kept.c_str(), &st) == 0 && !install_file_matches(kept, record, &UpdateRecord::kept_program))
        return std::nullopt;
    return record;
}

void write_update_record(const fs::path& program, const UpdateRecord& record) {
    if (!plain_build_name(record.old_build) || !plain_build_name(record.new_build))
        throw Error("the update cannot be recorded: a build's name is not a plain name");
    std::string text = "old " + record.old_build + "\nnew " + record.new_build + "\nstep " + step_text(record.step) + "\ntries " +
                       std::to_string(std::clamp(record.tries, 0, kNewBuildStartTries)) + "\n";
    for (const auto& [key, file] : kRecordedFiles)
        if (const std::optional<FileIdentity>& id = record.*file) text += std::string(key) + " " + identity_text(*id) + "\n";
    write_file_atomic(update_record_file(program), text);
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size};
}

bool install_file_matches(const fs::path& file, const UpdateRecord& record,
                          const std::optional<FileIdentity> UpdateRecord::*which) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    const bool earlier_builds_record = !record.kept_program && !record.kept_module && !record.new_keeper;
    const std::optional<FileIdentity>& recorded = record.*which;
    const bool matches = earlier_builds_record
                             ? could_be_kept_build(st, which == &UpdateRecord::kept_program)
                             : recorded && *recorded == FileIdentity{st.st_dev, st.st_ino, st.st_size};
    if (!matches)
        log::warn(kUpdaterLogTarget, "[updater] {} is not the file the update's record names; it is left as it is",
                  file.string());
    return matches;
}

void remove_update_record(const fs::path& program) {
    ::unlink(update_record_file(program).c_str());
    sync_folder(program.parent_path());
}

bool old_build_in_place(const fs::path& program, const UpdateRecord& record) {
    struct stat kept {}, in_place {};
    if (::lstat(kept_program(program, record.old_build).c_str(), &kept) != 0) return errno == ENOENT;
    return ::lstat(program.c_str(), &in_place) == 0 && velquor::same_file(kept, in_place);
}

std::optional<UpdateLock> UpdateLock::try_take(const fs::path& lock_folder, const fs::path& install_folder) {
    return try_take(lock_folder, install_folder, ::geteuid());
}

std::optional<UpdateLock> UpdateLock::try_take(const fs::path& lock_folder, const fs::path& install_folder,
                                               uid_t uid) {
    UniqueFd fd = open_lock_file(lock_folder, install_folder, uid);
    if (!try_flock(fd.get())) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw Error("the update lock cannot be taken", os_error_cause(errno));
    }
    return UpdateLock(std::move(fd));
}

std::optional<UpdateLock> UpdateLock::take_within(const fs::path& lock_folder, const fs::path& install_folder) {
    UniqueFd fd = open_lock_file(lock_folder, install_folder, ::geteuid());
    if (flock_within(fd.get(), lock_wait_limit()) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw Error("the update lock cannot be taken", os_error_cause(errno));
    }
    return UpdateLock(std::move(fd));
}

fs::path default_update_lock_folder() { return update_lock_folder(platform::process_environment(), ::geteuid()); }

fs::path update_lock_folder(const platform::EnvLookup& env, uid_t uid) {
    if (auto runtime = platform::absolute_path_var(env, "XDG_RUNTIME_DIR"); runtime && fs::is_directory(*runtime))
        return *runtime;
    std::optional<fs::path> cache = platform::absolute_path_var(env, "XDG_CACHE_HOME");
    if (!cache)
        if (const auto home = platform::home_dir(env)) cache = *home / ".cache";
    if (!cache) throw Error("the update lock cannot be taken: neither XDG_CACHE_HOME nor HOME names an absolute folder");
    const fs::path folder = *cache / platform::kAppIdentifier / "update-locks";
    try {
        platform::create_owner_only_dirs(folder);
    } catch (...) {
        throw Error("the update lock cannot be taken: could not create the folder " + folder.string(),
                    std::current_exception());
    }
    platform::make_own_folder_private(folder, "the update lock's folder", uid);
    return folder;
}

}  // namespace velquor::shell::plugins
