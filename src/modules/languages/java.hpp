#pragma once
// Internal: the Java runner, and the class name its compile step uses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/languages/runner.hpp"

namespace velquor::languages {

// Which names a learner's Java source needs, read from its code only
// (comments and string, text-block and character literals are skipped; a
// comment between words is white space):
// - file_class: what the source file must be called (without ".java"): the
//   first top-level public class, interface, enum or record, whatever
//   modifiers and annotations come before it; without one, the first
//   top-level type that declares `public static void main`; else "Main".
// - main_class: what `java` starts, with its package ("demo.Hello"): the
//   public type when it declares main, else the first top-level type that
//   does, else file_class.
// Identifiers may hold any letter Java allows, not only ASCII ones.
struct JavaProgram {
    std::string file_class;
    std::string main_class;
    // Where javac -d puts main_class, relative to its folder: "demo/Hello.class".
    std::filesystem::path class_file() const;
};
JavaProgram java_program(std::string_view source);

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
