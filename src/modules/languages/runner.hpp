#pragma once
// The language runners: an optional compile step and a run step per
// language, over the toolchains of the toolchain store.
//
//   auto runner = make_runner(Language::C, app);
//   co_await runner->compile(dir / "id.c", dir / "id.exe");   // throws "Compilation failed:\n..."
//   ExecutionResult r = co_await runner->run(dir / "id.exe", "3 4\n");
//
// A run feeds the input, reads both outputs at once and keeps at most
// `output_cap` bytes of each; past `run_time` the program's whole process
// group is killed and what it wrote until then is kept. A program that ends
// with a code other than 0 is a result, not a failure; a failure (a tool
// not installed, a program that cannot start) throws velquor::Error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "types/code/language.hpp"

namespace velquor::languages {

using code::Language;

struct ExecutionResult {
    std::string stdout_text;                 // lossy UTF-8, never trimmed
    std::optional<std::string> stderr_text;  // present when the run failed (PHP: see php.hpp)
    std::uint64_t execution_time_ms = 0;
    bool success = false;                    // exit code 0 (and not stopped)
    bool timed_out = false;                  // stopped at run_time
};

// The app runs with these; a test host on a busy machine manages its own
// (app.manage(std::make_shared<RunLimits>(...))), which the batch run takes.
struct RunLimits {
    std::chrono::steady_clock::duration compile_time = std::chrono::seconds(60);
    std::chrono::steady_clock::duration run_time = std::chrono::seconds(10);
    std::size_t output_cap = 2 * 1024 * 1024;
};

// The line a timed-out run's error output ends with.
std::string time_limit_text(const RunLimits& limits);
// The compile error of a compiler stopped at compile_time.
inline constexpr std::string_view kCompileTooLong = "It took too long to compile.";

class LanguageRunner {
public:
    virtual ~LanguageRunner() = default;
    virtual bool has_compile_step() const { return false; }
    // Gives the compiler's standard output; throws "Compilation failed:\n"
    // and the compiler's error output when it reports errors. May change or
    // move the source file first.
    virtual runtime::Task<std::string> compile(const std::filesystem::path& source,
                                               const std::filesystem::path& output);
    virtual runtime::Task<ExecutionResult> run(const std::filesystem::path& path,
                                               std::optional<std::string> input) = 0;
};

// A runner for one command; it keeps nothing between calls.
std::unique_ptr<LanguageRunner> make_runner(Language language, shell::AppHandle app, RunLimits limits = {});

}  // namespace velquor::languages
