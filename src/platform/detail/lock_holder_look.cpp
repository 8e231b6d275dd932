#include "platform/detail/lock_holder_look.hpp"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The number after "<name>:" in a /proc entry of "name: value" lines.
std::optional<std::uint64_t> named_number(std::string_view text, std::string_view name) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
        std::string_view value = line.substr(name.size() + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        std::uint64_t n = 0;
        if (!parse_number(value, n)) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> number_in(const std::string& entry, std::string_view name) {
    const WholeFile file = read_proc_file(entry);
    if (file.error != 0) return std::nullopt;
    return named_number(string_copy_of(file.bytes), name);
}

// A thread's time on a CPU: the first field of its schedstat, in ns, exact
// (a thread that ran a moment shows it); its stat line's user and system
// clock ticks where that cannot be read.
std::uint64_t time_on_a_cpu(const std::string& schedstat, std::string_view stat) {
    const WholeFile file = read_proc_file(schedstat);
    if (file.error == 0) {
        const std::string text = string_copy_of(file.bytes);
        std::string_view rest = text;
        std::uint64_t ns = 0;
        if (parse_number(next_word(rest), ns)) return ns;
    }
    const auto user = proc_stat_number(stat, 14);
    const auto system = proc_stat_number(stat, 15);
    return user && system ? *user + *system : 0;
}

// Where a thread in D waits, by the kernel's name for it: anywhere but the
// freezer's, whose wait shows as D too and ends only when it is thawed. A
// name that cannot be read tells nothing.
bool waits_on_the_disk(const std::string& wchan) {
    const WholeFile file = read_proc_file(wchan);
    if (file.error != 0) return false;
    const std::string where = string_copy_of(file.bytes);
    return !where.empty() && where != "0" && where.find("refrigerator") == std::string::npos;
}

// Each thread of the holder: its state, its own writes for the disk (not the
// process's, which add up every thread's) and how many waits it went into.
std::vector<ThreadLook> thread_looks(pid_t pid) {
    std::vector<ThreadLook> threads;
    const FolderListing tasks = list_folder(proc_of(pid, "task"));
    for (const std::string& name : tasks.names) {
        ThreadLook thread;
        if (!parse_number(std::string_view(name), thread.tid) || thread.tid <= 0) continue;
        const std::string task = "task/" + name + "/";
        const WholeFile stat = read_proc_file(proc_of(pid, task + "stat"));
        if (stat.error != 0) continue;  // ended meanwhile
        const std::string line = string_copy_of(stat.bytes);
        const std::optional<std::string_view> state = proc_stat_field(line, 3);
        if (!state || state->size() != 1) continue;
        thread.state = state->front();
        thread.ran = time_on_a_cpu(proc_of(pid, task + "schedstat"), line);
        if (thread.state == 'D') thread.disk_wait = waits_on_the_disk(proc_of(pid, task + "wchan"));
        if (const auto written = number_in(proc_of(pid, task + "io"), "write_bytes")) {
            thread.writes_seen = true;
            thread.write_bytes = *written;
        }
        if (const auto waits = number_in(proc_of(pid, task + "status"), "voluntary_ctxt_switches")) {
            thread.switches_seen = true;
            thread.waits = *waits;
        }
        threads.push_back(thread);
    }
    std::sort(threads.begin(), threads.end(), [](const ThreadLook& a, const ThreadLook& b) { return a.tid < b.tid; });
    return threads;
}

const ThreadLook* thread_in(const HolderLook& look, pid_t tid) noexcept {
    const auto found = std::lower_bound(look.threads.begin(), look.threads.end(), tid,
                                        [](const ThreadLook& t, pid_t id) { return t.tid < id; });
    return found != look.threads.end() && found->tid == tid ? &*found : nullptr;
}

// The thread wrote for the disk since `before` (nullptr: it began since).
bool wrote(const ThreadLook* before, const ThreadLook& now) noexcept {
    if (!now.writes_seen) return false;
    if (!before) return now.write_bytes != 0;
    return before->writes_seen && now.write_bytes != before->write_bytes;
}

// Having written for the disk by `before`, it ran since, or is runnable or
// waits on the disk now: the thread that writes, at the work between its
// writes (on a loaded machine it may wait long for a CPU). (One that has
// never written may spin, or wait without end, beside a lock that is never
// let go.)
bool writer_at_work(const ThreadLook* before, const ThreadLook& now) noexcept {
    if (!before || !before->writes_seen || before->write_bytes == 0) return false;
    return now.ran != before->ran || now.state == 'R' || now.disk_wait;
}

bool any_stopped(const HolderLook& look) noexcept {
    return std::any_of(look.threads.begin(), look.threads.end(),
                       [](const ThreadLook& t) { return t.state == 'T' || t.state == 't'; });
}

// In a disk wait now, and gone into other waits since `before`: it waits on
// the disk over and over (a long fsync waits for one block's write after
// another). A wait that never ends is one wait; the freezer's, which a
// thread goes into once, is none.
bool kept_waiting_on_the_disk(const ThreadLook* before, const ThreadLook& now) noexcept {
    return before && now.disk_wait && before->switches_seen && now.switches_seen && now.waits != before->waits;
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
    const auto started = proc_stat_start_ticks(string_copy_of(stat.bytes));
    if (!started) return look;
    look.seen = true;
    look.started = *started;
    look.threads = thread_looks(look.pid);
    return look;
}

bool same_holder(const HolderLook& a, const HolderLook& b) noexcept {
    return a.seen && b.seen && a.pid == b.pid && a.started == b.started;
}

bool made_progress(const HolderLook& before, const HolderLook& now) noexcept {
    // Seen before, gone now: it let go (and a new holder may not show yet).
    if (!now.seen) return before.seen && now.table_read;
    if (now.pid == ::getpid()) return true;
    // Another holder than before (none, or one gone, before included): the
    // lock changed hands.
    if (!before.seen) return before.table_read && now.pid != before.pid;
    if (!same_holder(before, now)) return true;
    if (any_stopped(before) && !any_stopped(now)) return true;
    for (const ThreadLook& thread : now.threads) {
        const ThreadLook* earlier = thread_in(before, thread.tid);
        if (wrote(earlier, thread) || writer_at_work(earlier, thread) || kept_waiting_on_the_disk(earlier, thread))
            return true;
    }
    return false;
}

bool LockHolderWatch::progressed() noexcept {
    try {
        HolderLook now = look_at_lock_holder(file_);
        last_progressed_ = looked_ && made_progress(last_, now);
        last_ = std::move(now);
        looked_ = true;
        return last_progressed_;
    } catch (...) {
        return false;  // out of memory: treated as a holder not seen
    }
}

}  // namespace velquor::platform::detail
