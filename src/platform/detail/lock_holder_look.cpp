#include "platform/detail/lock_holder_look.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keeper/shared/proc_stat.hpp"
#include "platform/proc_file.hpp"
#include "util/large_string.hpp"
#include "util/whole_file.hpp"

namespace velquor::platform::detail {
namespace {

template <typename Number>
bool parse_number(std::string_view text, Number& out, int base = 10) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string_view next_word(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// A /proc/locks line: "3: FLOCK  ADVISORY  WRITE 1234 fe:00:10953103 0 EOF",
// a queued request with "->" after the number. The holder's pid of an
// flock lock on `file`, or 0.
pid_t flock_holder_in(std::string_view line, LockedFile file) {
    std::string_view rest = line;
    (void)next_word(rest);  // "3:"
    std::string_view kind = next_word(rest);
    if (kind == "->") return 0;
    if (kind != "FLOCK") return 0;
    (void)next_word(rest);  // ADVISORY
    (void)next_word(rest);  // WRITE / READ
    pid_t pid = 0;
    if (!parse_number(next_word(rest), pid) || pid <= 0) return 0;
    const std::string_view where = next_word(rest);  // major:minor:inode, the numbers of the device in hex
    const std::size_t first = where.find(':');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = where.find(':', first + 1);
    if (second == std::string_view::npos) return 0;
    unsigned major_number = 0, minor_number = 0;
    ino_t ino = 0;
    if (!parse_number(where.substr(0, first), major_number, 16) ||
        !parse_number(where.substr(first + 1, second - first - 1), minor_number, 16) ||
        !parse_number(where.substr(second + 1), ino))
        return 0;
    if (ino != file.ino || ::makedev(major_number, minor_number) != file.dev) return 0;
    return pid;
}

std::string proc_of(pid_t pid, const std::string& leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::uint64_t io_total(pid_t pid) {
    const WholeFile io = read_proc_file(proc_of(pid, "io"));
    if (io.error != 0) return 0;
    const std::string text = string_copy_of(io.bytes);
    std::uint64_t total = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        std::uint64_t n = 0;
        if (parse_number(value, n)) total += n;
    }
    return total;
}

struct ThreadStates {
    bool at_work = false;
    bool stopped = false;
};

ThreadStates thread_states(pid_t pid) {
    ThreadStates states;
    const FolderListing tasks = list_folder(proc_of(pid, "task"));
    for (const std::string& tid : tasks.names) {
        const WholeFile stat = read_proc_file(proc_of(pid, "task/" + tid + "/stat"));
        if (stat.error != 0) continue;
        const std::string line = string_copy_of(stat.bytes);
        const std::optional<std::string_view> state = proc_stat_field(line, 3);
        if (!state) continue;
        if (*state == "R" || *state == "D") states.at_work = true;
        if (*state == "T" || *state == "t") states.stopped = true;
    }
    return states;
}

}  // namespace

HolderLook look_at_lock_holder(LockedFile file) {
    HolderLook look;
    const WholeFile table = read_proc_file("/proc/locks");
    if (table.error != 0) return look;
    look.table_read = true;
    const std::string text = string_copy_of(table.bytes);
    std::string_view rest = text;
    while (!rest.empty() && look.pid == 0) {
        const std::size_t end = rest.find('\n');
        look.pid = flock_holder_in(rest.substr(0, end), file);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (look.pid == 0) return look;
    const WholeFile stat = read_proc_file(proc_of(look.pid, "stat"));
    if (stat.error != 0) return look;
    const std::string line = string_copy_of(stat.bytes);
    const auto started = proc_stat_start_ticks(line);
    const auto user = proc_stat_number(line, 14);
    const auto system = proc_stat_number(line, 15);
    if (!started || !user || !system) return look;
    look.seen = true;
    look.started = *started;
    look.cpu_ticks = *user + *system;
    look.io = io_total(look.pid);
    const ThreadStates states = thread_states(look.pid);
    look.at_work = states.at_work;
    look.stopped = states.stopped;
    return look;
}

bool made_progress(const HolderLook& before, const HolderLook& now) noexcept {
    // Seen before, gone now: it let go (and a new holder may not show yet).
    if (!now.seen) return before.seen && now.table_read;
    if (now.pid == ::getpid()) return true;
    // Another holder than before (none, or one gone, before included): the
    // lock changed hands.
    if (!before.seen) return before.table_read && now.pid != before.pid;
    if (now.pid != before.pid || now.started != before.started) return true;
    return now.cpu_ticks != before.cpu_ticks || now.io != before.io || now.stopped != before.stopped || now.at_work;
}

bool LockHolderWatch::progressed() noexcept {
    try {
        HolderLook now = look_at_lock_holder(file_);
        const bool moved = looked_ && made_progress(last_, now);
        last_ = now;
        looked_ = true;
        return moved;
    } catch (...) {
        return false;  // out of memory: treated as a holder not seen
    }
}

}  // namespace velquor::platform::detail
