#include "platform/process_start_time.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/keeper/shared/proc_stat.hpp"

namespace velquor::platform {
namespace {

std::optional<long long> boot_time_seconds() {
    std::ifstream in("/proc/stat");
    std::string key;
    long long value = 0;
    while (in >> key) {
        if (key == "btime" && in >> value) return value;
        in.ignore(1 << 20, '\n');
    }
    return std::nullopt;
}

std::optional<unsigned long long> start_ticks() {
    std::ifstream in("/proc/self/stat");
    // Whole: the command name may hold a line break.
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return proc_stat_start_ticks(stat);
}

std::chrono::system_clock::time_point compute() {
    const auto boot = boot_time_seconds();
    const auto ticks = start_ticks();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!boot || !ticks || hz <= 0) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
           std::chrono::milliseconds(static_cast<long long>(*ticks * 1000 / static_cast<unsigned long long>(hz)));
}

}  // namespace

std::chrono::system_clock::time_point process_start_time() {
    static const std::chrono::system_clock::time_point start = compute();
    return start;
}

}  // namespace velquor::platform
