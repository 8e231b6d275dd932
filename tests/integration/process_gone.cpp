/*
 * Polls a pid until signal 0 finds no such process or its stat entry in /proc shows state Z, a
 * zombie.
 */
#include "process_gone.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"

namespace velquor::testing {

bool process_gone(pid_t pid) {
    using namespace std::chrono_literals;
    return eventually(
        [&] {
            if (::kill(pid, 0) < 0 && errno == ESRCH) return true;
            const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
            // The last parenthesis is sought because the program's name may hold one: in "7 (a)b)
            // Z" the state follows it.
            const auto close = stat.rfind(')');
            return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
        },
        5s);
}

}  // namespace velquor::testing
