/*
 * Runs a script by starting its language's interpreter with the script's path as the sole
 * argument, then turns the outcome into an ExecutionResult. The language chosen at construction
 * decides which tool is looked up, and only Python ML runs are logged here.
 */
#include "modules/languages/interpreted.hpp"

#include "modules/languages/log_target.hpp"
#include "modules/languages/run_procedure.hpp"
#include "modules/languages/toolchain_lookup.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/quoted_path.hpp"

namespace velquor::languages::detail {

runtime::Task<ExecutionResult> InterpretedRunner::run(const std::filesystem::path& path,
                                                      std::optional<std::string> input) {
    // Taken before the tool lookup, so a time measured from start includes the lookup as well as
    // the program's run.
    const auto start = Clock::now();
    const bool ml = interpreter_.language == Language::PythonML;
    const std::filesystem::path program = require_tool(app_, interpreter_.language, interpreter_.missing);
    if (ml) log::info(kPythonMlLogTarget, "[PythonMLLanguage::run] Python ML path: {}", quoted_path(program));
    platform::Command command{.program = program.string(), .args = {path.string()}};
    if (ml) {
        log::info(kPythonMlLogTarget, "[PythonMLLanguage::run] Spawning Python ML process for: {}", quoted_path(path));
        // Must come before the call below, which moves input away.
        if (input) log::info(kPythonMlLogTarget, "[PythonMLLanguage::run] Writing input to stdin");
    }
    auto running = run_program(std::move(command), std::move(input), start, limits_);
    ProgramOutcome outcome = co_await std::move(running);
    if (ml) log::info(kPythonMlLogTarget, "[PythonMLLanguage::run] Execution completed in {}ms", outcome.elapsed_ms);
    co_return common_result(std::move(outcome), limits_);
}

}  // namespace velquor::languages::detail
