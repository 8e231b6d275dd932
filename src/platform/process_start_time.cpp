#include "platform/process_start_time.hpp"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/keeper/shared/proc_stat.hpp"
#include "platform/proc_file.hpp"
#include "util/large_string.hpp"
#include "util/whole_file.hpp"

namespace velquor::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

nanoseconds as_duration(const timespec& t) { return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec); }

// The wall-clock time of boot to the nanosecond: the real-time clock less the
// time since boot, counted as the start ticks are (suspended time included).
// /proc/stat's btime is whole seconds, up to one too early, and a file a
// killed run wrote just before this start would look newer than it.
std::optional<system_clock::time_point> boot_time() {
    timespec real{}, since_boot{};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
        return std::nullopt;
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(as_duration(real) - as_duration(since_boot)));
}

std::optional<std::uint64_t> start_ticks(pid_t pid) {
    const WholeFile stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.error != 0) return std::nullopt;
    return proc_stat_start_ticks(string_copy_of(stat.bytes));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> process_started_at(pid_t pid) {
    const auto boot = boot_time();
    const auto ticks = start_ticks(pid);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!boot || !ticks || hz <= 0) return std::nullopt;
    return *boot + std::chrono::milliseconds(static_cast<long long>(*ticks * 1000 / static_cast<std::uint64_t>(hz)));
}

std::chrono::system_clock::time_point process_start_time() {
    static const std::chrono::system_clock::time_point start =
        process_started_at(::getpid()).value_or(std::chrono::system_clock::now());
    return start;
}

}  // namespace velquor::platform
