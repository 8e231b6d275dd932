#pragma once
// Internal: the runners that start an interpreter on the script (JavaScript,
// Python, Python ML, PHP).
#include <string_view>

#include "modules/languages/runner.hpp"

namespace velquor::languages::detail {

struct Interpreter {
    Language language;
    std::string_view missing;  // "Python not found"
};

class InterpretedRunner : public LanguageRunner {
public:
    InterpretedRunner(Interpreter interpreter, shell::AppHandle app, RunLimits limits)
        : interpreter_(interpreter), app_(std::move(app)), limits_(limits) {}
    runtime::Task<ExecutionResult> run(const std::filesystem::path& path, std::optional<std::string> input) override;

private:
    Interpreter interpreter_;
    shell::AppHandle app_;
    RunLimits limits_;
};

class PhpRunner : public LanguageRunner {
public:
    PhpRunner(shell::AppHandle app, RunLimits limits) : app_(std::move(app)), limits_(limits) {}
    runtime::Task<ExecutionResult> run(const std::filesystem::path& path, std::optional<std::string> input) override;

private:
    shell::AppHandle app_;
    RunLimits limits_;
};

}  // namespace velquor::languages::detail
