#include "platform/process_start_time.hpp"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name (field 2) may hold spaces: count from its closing ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long ticks = 0;
    if (!(rest >> ticks)) return std::nullopt;
    return ticks;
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
