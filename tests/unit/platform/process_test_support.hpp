#pragma once
// Shared by the process, pipe, identity and pty tests.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "fixtures/eventually.hpp"
#include "platform/pipe.hpp"
#include "platform/process.hpp"

namespace velquor::testing {

inline std::string process_helper() { return std::string(VELQUOR_FIXTURE_PROGRAMS_DIR) + "/process_helper"; }

// The child's status once it has ended; nothing when it still runs after
// `limit`, so that a child that never ends fails its test instead of
// hanging it.
inline std::optional<platform::ExitStatus> ended_within(platform::Child& child,
                                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (!eventually([&] { return child.try_wait().has_value(); }, limit)) return std::nullopt;
    return child.try_wait();
}

// No such process any more, or only its zombie is left (an orphan's reaping
// is up to whoever adopted it).
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) < 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    return close == std::string::npos || (close + 2 < all.size() && (all[close + 2] == 'Z' || all[close + 2] == 'X'));
}

// Reads until end of stream, giving up after `limit`.
inline std::string read_to_end(platform::PipeReader& r, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::string out;
    char buf[4096];
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto n = r.read_for(buf, std::chrono::milliseconds(100));
        if (!n) continue;
        if (*n == 0) return out;
        out.append(buf, *n);
    }
    throw std::runtime_error("no end of stream in time; got: " + out);
}

// The first line a child writes (without its end), giving up after `limit`.
inline std::string first_line(platform::PipeReader& out, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::string line;
    char buf[64];
    while (line.find('\n') == std::string::npos) {
        auto n = out.read_for(buf, limit);
        if (!n || *n == 0) break;
        line.append(buf, *n);
    }
    return line.substr(0, line.find('\n'));
}

// Runs one coroutine on a fresh io_context and hands back its result.
template <typename MakeAwaitable>
auto run_on_io(MakeAwaitable make) {
    asio::io_context io;
    using T = typename decltype(make(io.get_executor()))::value_type;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, make(io.get_executor()), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result.emplace(std::move(value));
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace velquor::testing
