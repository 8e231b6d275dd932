#pragma once
// Shared by the process, pipe, identity and pty tests.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/pipe.hpp"
#include "platform/process.hpp"
#include "util/error.hpp"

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

// A start that fails before the program runs, with the system's text.
struct StartFailure {
    const char* what;
    platform::Command cmd;
    std::string text;
};

// The ways a start fails that every kind of child tells alike; `dir` gets
// the file "not-executable" they need.
inline std::vector<StartFailure> start_failures(const std::filesystem::path& dir) {
    write_file(dir / "not-executable", "#!/bin/sh\n");
    return {
        {"missing path", {.program = "/nonexistent/velquor-prog"}, "No such file or directory (os error 2)"},
        {"not on PATH", {.program = "velquor-no-such-program-x"}, "No such file or directory (os error 2)"},
        {"missing folder", {.program = "/bin/true", .cwd = dir / "absent"}, "No such file or directory (os error 2)"},
        {"not executable", {.program = (dir / "not-executable").string()}, "Permission denied (os error 13)"},
        // A denied candidate is what is told when no later one is found, as execvp tells it.
        {"denied on PATH, missing after",
         {.program = "not-executable", .env = {{"PATH", dir.string() + ":" + (dir / "absent").string()}}},
         "Permission denied (os error 13)"},
    };
}

// The text a start fails with, or "started pid N".
inline std::string start_failure_text(const platform::Command& cmd) {
    try {
        platform::Child c = platform::spawn(cmd);
        return "started pid " + std::to_string(c.pid());
    } catch (const Error& e) {
        return e.full_text();
    }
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
