#include "process_gone.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures/temp_dir.hpp"

namespace velquor::testing {

bool process_gone(pid_t pid) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) < 0 && errno == ESRCH) return true;
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace velquor::testing
