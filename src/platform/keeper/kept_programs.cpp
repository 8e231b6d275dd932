#include "platform/keeper/kept_programs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keeper/keeper_name.hpp"
#include "platform/private_dir.hpp"
#include "platform/proc_identity.hpp"
#include "platform/detail/process_pidfd.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/unique_fd.hpp"
#include "util/whole_file.hpp"

namespace velquor::platform {
namespace {

std::mutex folder_mutex;
std::string record_folder;

using detail::KeptRecord;

bool parse_pid(const std::string& text, pid_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// A record file's text, or nothing for a file that is no record.
std::optional<std::string> read_record_text(int dir_fd, const std::string& name) {
    // Regular files only: a FIFO planted under a record's name must not hold
    // up the start.
    const RegularFile file = open_regular_nofollow_at(dir_fd, name.c_str(), O_RDONLY);
    if (!file) return std::nullopt;
    char buf[4200];
    const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

// A keeper of ours still at work (its record may be half written).
bool is_live_keeper(pid_t pid) {
    const auto id = process_identity(pid);
    if (!id || !owned_by_this_user(pid)) return false;
    const auto slash = id->exe_path.rfind('/');
    // Of any build: one an update replaced still keeps its programs.
    return !keeper_build_of(std::string_view(id->exe_path).substr(slash == std::string::npos ? 0 : slash + 1)).empty();
}

// Ends the recorded program with its group if it is still the process the
// keeper started. True when it was signalled.
bool end_program(const KeptRecord& r, detail::RecordSignals& signals) {
    const pid_t self = ::getpid();
    if (r.program == self) return false;
    // The checks and the signal go through one pidfd, so a process that
    // ends in between is never confused with a newcomer of the same id.
    UniqueFd pidfd(detail::pidfd_open(r.program));
    if (!pidfd) return false;
    const auto id = process_identity(r.program);
    if (!id || id->started != r.program_started || !owned_by_this_user(r.program)) return false;
    // A program whose file was replaced or removed since reads "(deleted)".
    if (id->exe_path != r.image && id->exe_path != r.image + " (deleted)") return false;
    // Never the app's own group; the program's only while it leads it (a
    // group keeps its leader's id taken).
    const pid_t group = ::getpgid(r.program);
    if (group < 0 || group == ::getpgrp()) return false;
    if (group == r.program && group > 1) signals.kill_group(group);
    return signals.kill_process(pidfd.get(), r.program);
}

class SystemSignals final : public detail::RecordSignals {
public:
    void kill_group(pid_t pgid) override {
        if (pgid > 1) (void)::kill(-pgid, SIGKILL);
    }
    bool kill_process(int pidfd, pid_t) override { return detail::pidfd_send_signal(pidfd, SIGKILL) == 0; }
};

}  // namespace

void record_kept_programs_in(const std::filesystem::path& folder) {
    create_private_dir(folder);
    std::lock_guard lock(folder_mutex);
    record_folder = folder.string();
}

int end_recorded_programs(const std::filesystem::path& folder) {
    SystemSignals signals;
    return detail::end_recorded_programs(folder, signals);
}

namespace detail {

std::optional<KeptRecord> parse_kept_record(std::string_view name, std::string_view text) {
    KeptRecord r;
    if (!parse_pid(std::string(name), r.keeper) || r.keeper <= 1) return std::nullopt;
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::istringstream in(std::string(text.substr(0, text.size() - 1)));
    long long program = 0;
    if (!(in >> r.keeper_started >> program >> r.program_started) || in.get() != ' ') return std::nullopt;
    r.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    r.program = static_cast<pid_t>(program);
    if (program <= 1 || program != r.program || !r.image.starts_with('/') || r.image.find('\n') != std::string::npos)
        return std::nullopt;
    return r;
}

int end_recorded_programs(const std::filesystem::path& folder, RecordSignals& signals) {
    UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd) return 0;
    int ended = 0;
    for (const std::string& name : list_folder(folder).names) {
        const auto text = read_record_text(dir_fd.get(), name);
        if (const auto r = text ? parse_kept_record(name, *text) : std::nullopt) {
            // Its keeper still runs: another instance's program.
            if (still_running(r->keeper, r->keeper_started)) continue;
            ended += end_program(*r, signals) ? 1 : 0;
        } else if (pid_t keeper = 0; parse_pid(name, keeper) && is_live_keeper(keeper)) {
            continue;  // being written right now
        }
        ::unlinkat(dir_fd.get(), name.c_str(), 0);
    }
    return ended;
}

std::string kept_program_record_folder() {
    std::lock_guard lock(folder_mutex);
    return record_folder;
}

}  // namespace detail

}  // namespace velquor::platform
