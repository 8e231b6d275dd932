/*
 * Compiles a Java source with javac and starts the resulting class with java. The two steps are
 * joined by file names: the source is renamed after the class it declares, and the run step reads
 * the class to start from the name of the path it is given. Compiled classes go into the output's
 * folder, which the run step then uses as class path.
 */
#include "modules/languages/java.hpp"

#include "modules/languages/log_target.hpp"
#include "modules/languages/run_procedure.hpp"
#include "modules/languages/toolchain_lookup.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/nofollow_file.hpp"
#include "util/os_error.hpp"
#include "util/quoted_path.hpp"
#include "util/utf8.hpp"

namespace velquor::languages {
namespace detail {

runtime::Task<std::string> JavaRunner::compile(const std::filesystem::path& source,
                                               const std::filesystem::path& output) {
    log::info(kJavaLogTarget, "[JavaLanguage::compile] START - Compiling Java source");
    log::debug(kJavaLogTarget, "[JavaLanguage::compile] Source: {}", quoted_path(source));
    log::debug(kJavaLogTarget, "[JavaLanguage::compile] Output: {}", quoted_path(output));
    const std::string text = read_file_nofollow(source);
    const std::string class_name = java_program(text).file_class;
    log::info(kJavaLogTarget, "[JavaLanguage] Extracted class name: {}", class_name);
    if (!source.has_parent_path()) throw Error("Invalid source path");
    // javac rejects a public top-level class whose file has another name. A source
    // "work/code.java" that declares public class Hello becomes "work/Hello.java", and the path
    // passed in as source no longer exists after that.
    const std::filesystem::path new_source = source.parent_path() / (class_name + ".java");
    if (new_source != source) {
        log::info(kJavaLogTarget, "[JavaLanguage::compile] Renaming source file to match class name: {}.java",
                  class_name);
        std::error_code ec;
        // On POSIX systems a file that already has the new name is replaced without an error.
        std::filesystem::rename(source, new_source, ec);
        if (ec) throw_os_error(ec.value());
    }
    const std::filesystem::path javac = require_javac(app_);
    log::info(kJavaLogTarget, "[JavaLanguage::compile] javac path: {}", quoted_path(javac));
    if (!output.has_parent_path()) throw Error("Invalid output path");
    // Only the output's folder reaches javac, which picks the file names itself: with package
    // demo, class Hello lands in "demo/Hello.class" below that folder.
    platform::Command command{.program = javac.string(),
                              .args = {"-d", output.parent_path().string(), new_source.string()}};
    log::info(kJavaLogTarget, "[JavaLanguage::compile] Executing javac");
    try {
        auto compiling = invoke_compiler(std::move(command), output.parent_path(), limits_);
        std::string out = co_await std::move(compiling);
        log::info(kJavaLogTarget, "[JavaLanguage::compile] END - Compilation successful");
        co_return out;
    } catch (const Error& e) {
        // Only compiler failures carry this prefix of 20 characters, which substr(20) cuts off for
        // the log. Other errors pass through unlogged.
        if (e.context().starts_with("Compilation failed:\n")) {
            log::error(kJavaLogTarget, "[JavaLanguage::compile] Compilation FAILED");
            log::error(kJavaLogTarget, "[JavaLanguage::compile] Error: {}", e.context().substr(20));
        }
        throw;
    }
}

runtime::Task<ExecutionResult> JavaRunner::run(const std::filesystem::path& path, std::optional<std::string> input) {
    const auto start = Clock::now();
    const std::filesystem::path java = require_tool(app_, Language::Java, "java not found");
    if (!path.has_filename() || !path.has_parent_path()) throw Error("Invalid executable path");
    // The output is named after the class to start, package included
    // ("demo.Hello.class"); its folder is the class path.
    const std::string class_name = utf8_lossy(path.stem().string());
    platform::Command command{.program = java.string(),
                              .args = {"-cp", path.parent_path().string(), class_name}};
    auto running = run_program(std::move(command), std::move(input), start, limits_);
    ProgramOutcome outcome = co_await std::move(running);
    co_return common_result(std::move(outcome), limits_);
}

}  // namespace detail
}  // namespace velquor::languages
