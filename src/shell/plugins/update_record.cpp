#include "shell/plugins/update_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/environment.hpp"
#include "shell/plugins/single_instance.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/lock_wait.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::shell::plugins {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordFile = ".velquor-update";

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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

UniqueFd open_lock_file(const fs::path& lock_folder, const fs::path& install_folder) {
    const fs::path file = lock_file(lock_folder, install_folder);
    RegularFile opened = open_regular_nofollow(file, O_RDWR | O_CREAT, 0600);
    if (!opened) throw Error("the update lock cannot be taken: " + file.string(), os_error_cause(opened.error));
    // In this user's own private folder nobody else can make it; one that
    // is not ours all the same is not trusted.
    if (opened.status.st_uid != ::geteuid())
        throw Error("the update lock cannot be taken: " + file.string() + " belongs to another user");
    return std::move(opened.fd);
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
    for (std::string key, value; lines >> key >> value;) {
        if (key == "old" && !old_build) old_build = value;
        else if (key == "new" && !new_build) new_build = value;
        else if (key == "step" && !step) step = step_of(value);
        else if (key == "tries" && !tries_read) {
            tries_read = true;
            tries = tries_of(value);
        } else
            return std::nullopt;
    }
    if (!old_build || !new_build || !step || (tries_read && !tries) || !plain_build_name(*old_build) ||
        !plain_build_name(*new_build) || *old_build == *new_build)
        return std::nullopt;
    return UpdateRecord{*old_build, *new_build, *step, tries.value_or(kNewBuildStartTries)};
}

void write_update_record(const fs::path& program, const UpdateRecord& record) {
    if (!plain_build_name(record.old_build) || !plain_build_name(record.new_build))
        throw Error("the update cannot be recorded: a build's name is not a plain name");
    write_file_atomic(update_record_file(program), "old " + record.old_build + "\nnew " + record.new_build +
                                                      "\nstep " + step_text(record.step) + "\ntries " +
                                                      std::to_string(std::clamp(record.tries, 0, kNewBuildStartTries)) +
                                                      "\n");
}

void remove_update_record(const fs::path& program) {
    ::unlink(update_record_file(program).c_str());
    sync_folder(program.parent_path());
}

bool old_build_in_place(const fs::path& program, const UpdateRecord& record) {
    struct stat kept {}, in_place {};
    if (::lstat(kept_program(program, record.old_build).c_str(), &kept) != 0) return errno == ENOENT;
    return ::lstat(program.c_str(), &in_place) == 0 && same_file(kept, in_place);
}

std::optional<UpdateLock> UpdateLock::try_take(const fs::path& lock_folder, const fs::path& install_folder) {
    UniqueFd fd = open_lock_file(lock_folder, install_folder);
    if (!try_flock(fd.get())) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw Error("the update lock cannot be taken", os_error_cause(errno));
    }
    return UpdateLock(std::move(fd));
}

std::optional<UpdateLock> UpdateLock::take_within(const fs::path& lock_folder, const fs::path& install_folder) {
    UniqueFd fd = open_lock_file(lock_folder, install_folder);
    if (flock_within(fd.get(), lock_wait_limit()) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw Error("the update lock cannot be taken", os_error_cause(errno));
    }
    return UpdateLock(std::move(fd));
}

fs::path default_update_lock_folder() {
    return single_instance_socket(platform::process_environment(), "app.velquor.desk").parent_path();
}

}  // namespace velquor::shell::plugins
