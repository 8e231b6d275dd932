#pragma once
// Internal: the Java runner, and the class name its compile step uses.
#include <optional>
#include <string>
#include <string_view>

#include "modules/languages/runner.hpp"

namespace velquor::languages {

// The first group of the first match of "public\s+class\s+([A-Za-z0-9_]+)"
// in the source's code: comments and string, text-block and character
// literals are not searched (a comment between the words counts as white
// space). None when nothing matches.
std::optional<std::string> find_public_class(std::string_view source);
// The same, or "Main" when there is none.
std::string java_class_name(std::string_view source);

namespace detail {

class JavaRunner : public LanguageRunner {
public:
    JavaRunner(shell::AppHandle app, RunLimits limits) : app_(std::move(app)), limits_(limits) {}
    bool has_compile_step() const override { return true; }
    runtime::Task<std::string> compile(const std::filesystem::path& source,
                                       const std::filesystem::path& output) override;
    runtime::Task<ExecutionResult> run(const std::filesystem::path& path, std::optional<std::string> input) override;

private:
    shell::AppHandle app_;
    RunLimits limits_;
};

}  // namespace detail
}  // namespace velquor::languages
