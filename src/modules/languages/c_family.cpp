/*
 * Compiles and runs C and C++ programs through one runner, with the differences between the two
 * languages held as data in a CFamily value. Compiling rewrites the source file so that main
 * switches off output buffering, puts a short-lived header with the needed declarations beside the
 * output, and then starts the compiler. Running starts the built executable and turns its outcome
 * into an ExecutionResult. The source must be rewritten before the compiler starts, and the header
 * must outlive the compiler's run.
 */
#include "modules/languages/c_family.hpp"

#include "modules/languages/buffering_fix.hpp"
#include "modules/languages/log_target.hpp"
#include "modules/languages/run_procedure.hpp"
#include "modules/languages/toolchain_lookup.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/nofollow_file.hpp"
#include "util/quoted_path.hpp"

namespace velquor::languages::detail {
namespace {

// A header beside the output that lives for one compile.
class CompileHeader {
public:
    // The name comes from the output's stem: for "work/prog.out" the header is
    // "work/prog.unbuffered.h". Two compiles with the same output folder and stem would therefore
    // share one header.
    CompileHeader(const std::filesystem::path& output, std::string_view text)
        : path_(output.parent_path() / (output.stem().string() + ".unbuffered.h")) {
        write_file_nofollow(path_, text);
    }
    // The error code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    ~CompileHeader() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the same file a second time, possibly while the other object still needs
    // it.
    CompileHeader(const CompileHeader&) = delete;
    CompileHeader& operator=(const CompileHeader&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

// The file at source is overwritten with the changed text, so what is on disk afterwards is no
// longer exactly what the learner wrote. This happens before the compiler is looked up, and so
// also when that lookup throws.
runtime::Task<std::string> CFamilyRunner::compile(const std::filesystem::path& source,
                                                  const std::filesystem::path& output) {
    const std::string tag(family_.tag), ctag(family_.compile_tag);
    const std::string_view target = family_.log_target;
    log::info(target, "{} START - Compiling {} source", ctag, family_.source_kind);
    log::debug(target, "{} Source: {}", ctag, quoted_path(source));
    log::debug(target, "{} Output: {}", ctag, quoted_path(output));

    std::string text = read_file_nofollow(source);
    const std::optional<std::size_t> pos = buffering_fix_position(text);
    bool streams = false;
    if (pos) {
        std::string lines(family_.fix);
        // An empty stream_fix, as in c_family, rules the stream line out without scanning for
        // headers.
        streams = !family_.stream_fix.empty() && includes_any_header(text, family_.stream_headers);
        // Both lines begin and end with a line feed; one between them.
        if (streams) lines.append(family_.stream_fix.substr(1));
        text = insert_buffering_fix(text, *pos, lines);
        log::debug(target, "{} Buffering fix injected at position {}", tag, *pos);
    } else {
        log::warn(target, "{} Could not find main function, skipping buffering fix", tag);
    }
    write_file_nofollow(source, text);
    if (pos) log::debug(target, std::string(family_.injected_line));
    if (streams) log::debug(target, std::string(family_.stream_injected_line));
    // Held in the coroutine's frame, so the header survives the co_await below and is removed on
    // return as well as when an exception leaves the function. Without an insertion nothing needs
    // the declarations, and no header is made.
    std::optional<CompileHeader> declarations;
    if (pos) declarations.emplace(output, family_.declarations);

    const std::filesystem::path compiler = require_tool(app_, family_.language, family_.missing);
    log::info(target, "{} Compiler path: {}", ctag, quoted_path(compiler));
    if (family_.detailed_log) log::debug(target, "{} Platform: Non-macOS - Using standard GCC", ctag);

    platform::Command command{.program = compiler.string()};
    if (declarations) {
        // The forced include is read ahead of the source, so stdout, setbuf and NULL are declared
        // by the time the inserted line in main uses them.
        command.args.push_back("-include");
        command.args.push_back(declarations->path().string());
    }
    for (const auto& a : family_.before) command.args.push_back(a);
    command.args.push_back(source.string());
    command.args.push_back("-o");
    command.args.push_back(output.string());
    // These switches must stay behind the source: the linker takes its inputs from left to right,
    // and a library named before the code that needs it may be passed over.
    for (const auto& a : family_.after) command.args.push_back(a);
    if (family_.detailed_log) log::info(target, "{} Executing compiler command", ctag);
    try {
        auto compiling = invoke_compiler(std::move(command), output.parent_path(), limits_);
        std::string out = co_await std::move(compiling);
        if (family_.detailed_log) log::info(target, "{} END - Compilation successful", ctag);
        co_return out;
    } catch (const Error& e) {
        // The prefix is 20 characters long with its line feed, so substr(20) leaves just the
        // compiler's own messages. The two have to change together. The error is rethrown
        // unchanged whether or not it was logged.
        if (family_.detailed_log && e.context().starts_with("Compilation failed:\n")) {
            log::error(target, "{} Compilation FAILED", ctag);
            log::error(target, "{} Error output: {}", ctag, e.context().substr(20));
        }
        throw;
    }
}

// The log texts here name CLanguage outright instead of using the family's tags, so turning
// detailed_log on for another family would label its runs as C.
runtime::Task<ExecutionResult> CFamilyRunner::run(const std::filesystem::path& path,
                                                  std::optional<std::string> input) {
    const bool logs = family_.detailed_log;
    const std::string_view target = family_.log_target;
    if (logs) {
        log::info(target, "[CLanguage::run] START - Running C executable");
        log::debug(target, "[CLanguage::run] Executable: {}", quoted_path(path));
        // The input's size has to be logged here, because input is moved into run_program below.
        if (input)
            log::debug(target, "[CLanguage::run] Input length: {} bytes", input->size());
        else
            log::debug(target, "[CLanguage::run] No input provided");
    }
    const auto start = Clock::now();
    platform::Command command{.program = path.string()};
    if (logs) log::debug(target, "[CLanguage::run] Spawning process");
    auto running = run_program(std::move(command), std::move(input), start, limits_);
    ProgramOutcome outcome = co_await std::move(running);
    if (logs) {
        log::debug(target, "[CLanguage::run] Process completed");
        log::debug(target, "[CLanguage::run] Execution time: {}ms", outcome.elapsed_ms);
        log::debug(target, "[CLanguage::run] Exit status: ExitStatus(ExitStatus({}))", outcome.exit_code);
        log::debug(target, "[CLanguage::run] Stdout length: {} bytes", outcome.out.size());
        log::debug(target, "[CLanguage::run] Stderr length: {} bytes", outcome.err.size());
    }
    // Takes the outcome over by move, so the logging that reads its output and exit code has to
    // come first.
    ExecutionResult result = common_result(std::move(outcome), limits_);
    if (logs) {
        if (result.success) {
            log::info(target, "[CLanguage::run] END - Execution successful");
        } else {
            log::warn(target, "[CLanguage::run] END - Execution failed with non-zero exit code");
            if (!result.stderr_text->empty()) log::error(target, "[CLanguage::run] Error output: {}",
                                                         *result.stderr_text);
        }
    }
    co_return result;
}

// The string views in the result refer to literals and namespace constants, which live as long as
// the program, so the value can be copied and kept freely. Text built at run time would not
// outlive this call.
CFamily c_family() {
    return CFamily{.language = Language::C,
                   .fix = kCBufferingFix,
                   .declarations = kCBufferingDeclarations,
                   .stream_fix = {},
                   .stream_headers = {},
                   .missing = "C compiler not found",
                   .tag = "[CLanguage]",
                   .compile_tag = "[CLanguage::compile]",
                   .source_kind = "C",
                   .injected_line = "[CLanguage::compile] Injected setbuf(stdout, NULL) for unbuffered output",
                   .stream_injected_line = {},
                   .before = {},
                   // The maths library is separate from libc on Linux.
                   .after = {"-lm"},
                   .detailed_log = true,
                   .log_target = kCLogTarget};
}

// Both fixes are set, but compile adds the stream line only when the source includes one of
// stream_headers. A program that includes only <cstdio> gets just the setbuf line.
CFamily cpp_family() {
    return CFamily{.language = Language::Cpp,
                   // printf and std::cout write through different buffers;
                   // a prompt may come through either.
                   .fix = kCBufferingFix,
                   .declarations = kCppBufferingDeclarations,
                   .stream_fix = kCppBufferingFix,
                   .stream_headers = kCppBufferingHeaders,
                   .missing = "C++ compiler not found",
                   .tag = "[CppLanguage]",
                   .compile_tag = "[CppLanguage::compile]",
                   .source_kind = "C++",
                   .injected_line = "[CppLanguage::compile] Injected setbuf(stdout, NULL) for unbuffered output",
                   .stream_injected_line =
                       "[CppLanguage::compile] Injected std::cout << std::unitbuf for unbuffered output",
                   .before = {"-std=c++17"},
                   .after = {},
                   .detailed_log = false,
                   .log_target = kCppLogTarget};
}

}  // namespace velquor::languages::detail
