#include "platform/kept_programs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/private_dir.hpp"
#include "platform/proc_identity.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/unique_fd.hpp"
#include "util/whole_file.hpp"

namespace velquor::platform {
namespace {

std::mutex folder_mutex;
std::string record_folder;

struct Record {
    pid_t keeper = 0;
    std::uint64_t keeper_started = 0;
    pid_t program = 0;
    std::uint64_t program_started = 0;
};

bool parse_pid(const std::string& text, pid_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// "<keeper start> <pid> <pid start>\n"; a file cut short reads as nothing.
bool read_record(int dir_fd, const std::string& name, Record& r) {
    if (!parse_pid(name, r.keeper)) return false;
    // Regular files only: a FIFO planted under a record's name must not hold
    // up the start.
    const RegularFile file = open_regular_nofollow_at(dir_fd, name.c_str(), O_RDONLY);
    if (!file) return false;
    char buf[128];
    ssize_t n = ::read(file.fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::istringstream in(std::string(buf, static_cast<std::size_t>(n)));
    long long program = 0;
    if (!(in >> r.keeper_started >> program >> r.program_started)) return false;
    r.program = static_cast<pid_t>(program);
    return r.program > 0;
}

}  // namespace

void record_kept_programs_in(const std::filesystem::path& folder) {
    create_private_dir(folder);
    std::lock_guard lock(folder_mutex);
    record_folder = folder.string();
}

int end_recorded_programs(const std::filesystem::path& folder) {
    UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd) return 0;
    int ended = 0;
    for (const std::string& name : list_folder(folder).names) {
        Record r;
        if (read_record(dir_fd.get(), name, r)) {
            // The program (and its group) first: a keeper killed first would
            // take the program with it but leave the rest of the group.
            ended += kill_with_group_if_started(r.program, r.program_started) ? 1 : 0;
            ended += kill_with_group_if_started(r.keeper, r.keeper_started) ? 1 : 0;
        }
        ::unlinkat(dir_fd.get(), name.c_str(), 0);
    }
    return ended;
}

namespace detail {
std::string kept_program_record_folder() {
    std::lock_guard lock(folder_mutex);
    return record_folder;
}
}  // namespace detail

}  // namespace velquor::platform
