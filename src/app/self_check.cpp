#include "app/self_check.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>


#include "app/open_window.hpp"
#include "app/window_module_abi.hpp"
#include "platform/keeper/keeper_name.hpp"
#include "platform/keeper/keeper_program.hpp"
#include "platform/process.hpp"
#include "platform/process_capture.hpp"
#include "platform/running_program.hpp"
#include "shell/plugins/window_module_place.hpp"
#include "util/error.hpp"
#include "util/lazy_library.hpp"
#include "util/without_folder.hpp"

namespace velquor::app {
namespace {

namespace fs = std::filesystem;

// How long the program started through the keeper has to answer.
constexpr auto kKeeperRunLimit = std::chrono::seconds(10);
constexpr std::size_t kAnswerCap = 4096;

int failed(const std::string& what) {
    std::fprintf(stderr, "velquor: self-check: %s\n", what.c_str());
    return 1;
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    constexpr std::size_t kShown = 120;
    if (line.size() > kShown) line = line.substr(0, kShown) + "…";
    return line;
}

// The program started through the keeper, or what kept it from starting. The
// start is awaited on a thread of its own, within the step's limit: a keeper
// that never starts the program would otherwise hold the check until the
// updater's own limit, whose text does not name the keeper. A start that
// never ends is left to the check's end, which ends all it started.
std::variant<platform::Child, std::string> start_through_keeper(const platform::Command& command) {
    try {
        std::packaged_task<platform::Child()> start([command] { return platform::spawn(command); });
        std::future<platform::Child> started = start.get_future();
        std::thread(std::move(start)).detach();
        if (started.wait_for(kKeeperRunLimit) != std::future_status::ready)
            return std::string("it did not start the program within 10 s");
        return started.get();
    } catch (...) {
        return "cannot start a program through it (" + describe(std::current_exception()) + ")";
    }
}

// "" when the program, started through `keeper` as a learner's run is,
// answers `version_line`; else what went wrong.
std::string keeper_run_fault(const SelfCheckSubject& s, const fs::path& keeper) {
    platform::Command command{.program = s.program.string(), .args = {"--version"}, .cwd = s.folder};
    platform::start_as_learners(command, platform::LearnersStart::end_with_run);
    command.keeper = keeper;
    command.stdout_mode = platform::Stdio::piped;
    command.stderr_mode = platform::Stdio::piped;
    auto started = start_through_keeper(command);
    if (auto* fault = std::get_if<std::string>(&started)) return *fault;
    platform::Child& child = std::get<platform::Child>(started);
    platform::CaptureResult result;
    try {
        result = platform::capture_child_to_end(child, {.cap = kAnswerCap, .deadline = kKeeperRunLimit});
    } catch (...) {
        return "the program it started could not be followed (" + describe(std::current_exception()) + ")";
    }
    if (result.timed_out) return "the program it started did not end within 10 s";
    if (!result.status.success()) {
        const std::string said = first_line(result.err);
        return "the program it started ended with " + result.status.text() + (said.empty() ? "" : " (" + said + ")");
    }
    if (result.out != s.version_line + "\n") return "the program it started answered \"" + first_line(result.out) + "\"";
    return {};
}

}  // namespace

int run_self_check(const SelfCheckSubject& s) {
    const std::string module_fault =
        window_module_fault(shell::plugins::window_module_candidates(s.folder, s.build), s.build);
    if (!module_fault.empty())
        return failed("the window module cannot be loaded: " + without_folder(module_fault, s.folder));

    for (const LazyFunction& function : listed_lazy_functions()) {
        const std::string fault = lazy_function_fault(function);
        if (!fault.empty()) return failed("a library it opens when needed cannot be loaded: " + fault);
    }

    // Its own keeper, never one of another build or the build machine's.
    const std::string keeper_name = platform::keeper_file_name(s.build);
    const std::string keeper = platform::keeper_in(s.folder, s.build, "");
    if (keeper.empty()) return failed("its keeper " + keeper_name + " is not beside it");
    if (const std::string fault = keeper_run_fault(s, keeper); !fault.empty())
        return failed("its keeper " + keeper_name + " does not run a program: " + without_folder(fault, s.folder));

    std::printf("%s\n", s.version_line.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_self_check(const std::string& version_line) {
    const std::optional<fs::path> self = platform::running_program_path();
    if (!self) return failed("the program's own file is not known");
    return run_self_check({.build = kWindowModuleBuild, .version_line = version_line, .folder = self->parent_path(),
                           .program = *self});
}

}  // namespace velquor::app
