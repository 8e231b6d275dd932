/*
 * Takes a program from source text to its result. run_code has ensure_toolchain install a missing
 * toolchain, opens scratch space, stages the source there, compiles it if the runner has a compile
 * step, runs it and cleans up. Failures are put into the stage's words by now_in_stage for plain
 * calls and by in_stage for awaited ones; both end in fail, which logs and throws Error. The
 * helper coroutines hold references to objects in run_code's frame, so each is awaited to its end
 * before the next step.
 */
#include "modules/code_run/run_code.hpp"

#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/code_run/log_target.hpp"
#include "modules/code_run/run_failure.hpp"
#include "modules/code_run/staged_sources.hpp"
#include "modules/code_run/temp_file_system.hpp"
#include "modules/code_run/toolchain_on_demand.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/uuid.hpp"

namespace velquor::code_run {
using code::Language;

namespace {

constexpr std::string_view kRunTag = "[run_code]";
const std::string kRule = "[run_code] " + std::string(52, '=');

// A language's log tag and the lines of its stages.
struct Branch {
    // compile_line is empty for the languages that run straight from their source; only compile()
    // reads it.
    std::string_view tag, start_line, compile_line, run_line;
};

// There is no default case; a value outside the enumerators gets a Branch of empty strings.
Branch branch_of(Language l) {
    switch (l) {
        case Language::C: return {"[run_code:C]", "Starting C language execution", "Starting compilation", "Starting execution"};
        case Language::Cpp:
            return {"[run_code:C++]", "Starting C++ language execution", "Starting compilation", "Starting execution"};
        case Language::Java:
            return {"[run_code:Java]", "Starting Java language execution", "Starting compilation with javac",
                    "Starting execution with java"};
        case Language::JavaScript:
            return {"[run_code:JavaScript]", "Starting JavaScript language execution", "",
                    "Starting execution via Node.js"};
        case Language::PHP:
            return {"[run_code:PHP]", "Starting PHP language execution", "", "Starting execution via PHP interpreter"};
        case Language::Python:
            return {"[run_code:Python]", "Starting Python language execution", "",
                    "Starting execution (interpreted language, no compilation)"};
        case Language::PythonML:
            return {"[run_code:PythonML]", "Starting Python ML language execution", "",
                    "Starting execution (interpreted language, no compilation)"};
    }
    return {};
}

// The text is logged before it is moved into the Error. Being noreturn, this can end a function
// that returns a value without a return after it.
[[noreturn]] void fail(std::string_view tag, std::string text) {
    log::error(kLogTarget, "{} ERROR - {}", tag, text);
    throw Error(std::move(text));
}

// Runs make(); its failure ends the run with the stage's words.
template <typename F>
auto now_in_stage(RunStage stage, std::string_view tag, F&& make) -> decltype(make()) {
    try {
        return make();
    } catch (...) {
        // The first exception stops here: callers see an Error that carries the stage's text.
        fail(tag, stage_failure_text(stage, std::current_exception()));
    }
}

// Awaits step; its failure ends the run with the stage's words.
template <typename T>
runtime::Task<T> in_stage(RunStage stage, std::string_view tag, runtime::Task<T> step) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(step);
            co_return;
        } else {
            co_return co_await std::move(step);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Both branches return from inside the try, so this line is reached only after an exception,
    // and failure is then not null.
    fail(tag, stage_failure_text(stage, failure));
}

// The source and the input are logged by size alone, at debug level, and not by their text.
void log_start(const std::string& language, const std::string& code, const std::optional<std::string>& input) {
    log::info(kLogTarget, kRule);
    log::info(kLogTarget, "[run_code] START - Running code for language: {}", language);
    log::debug(kLogTarget, "[run_code] Code length: {} bytes", code.size());
    if (input)
        log::debug(kLogTarget, "[run_code] Input provided: {} bytes", input->size());
    else
        log::debug(kLogTarget, "[run_code] No input provided");
}

Language parsed_language(const std::string& language) {
    const std::optional<Language> lang = code::parse_language(language);
    if (!lang) fail(kRunTag, "Unknown language: " + language);
    log::debug(kLogTarget, "[run_code] Language enum: {}", code::language_name(*lang));
    return *lang;
}

// Installs the language's toolchain when it is not ready, with the run's
// own "checking" and "complete" records around the installer's.
runtime::Task<void> ensure_toolchain(const shell::AppHandle& app, Language lang, const std::string& language) {
    bundled_compilers::BundledCompilers store = now_in_stage(
        RunStage::StoreSetUp, kRunTag, [&app] { return bundled_compilers::BundledCompilers(app); });
    log::debug(kLogTarget, "[run_code] BundledCompilers initialized successfully");
    log::info(kLogTarget, "[run_code] Step 1: Checking compiler availability for {}", language);
    // A ready toolchain ends the step here, without a progress event from this function.
    if (store.is_compiler_ready(lang)) {
        log::info(kLogTarget, "[run_code] Compiler already ready, proceeding with execution");
        co_return;
    }
    const std::string_view word = code::folder_word(lang);
    log::warn(kLogTarget, "[run_code] Compiler not ready, initiating auto-download");
    log::info(kLogTarget, "[run_code] Step 2: Starting compiler download for {}", language);
    auto installing = install_missing_toolchain(store, lang, language, [&language] {
        log::info(kLogTarget, "[run_code] Calling download_compiler for {}", language);
    });
    const std::optional<ToolchainInstallFailure> failed = co_await std::move(installing);
    // An undelivered progress event and a failed download get different texts. The event case has
    // to be tested first, because the next check takes whatever failure is left.
    if (failed && failed->step == ToolchainInstallFailure::Step::event)
        fail(kRunTag, stage_failure_text(RunStage::ProgressEvent, failed->text));
    if (failed) fail(kRunTag, download_failure_text(word, failed->text));
    log::info(kLogTarget, "[run_code] Download completed, verifying installation...");
    // The lack of a failure isn't proof enough: download_compiler returns normally, without
    // installing, when the same toolchain is already being installed in this process.
    if (!store.is_compiler_ready(lang)) fail(kRunTag, verification_failure_text(word));
    log::info(kLogTarget, "[run_code] Compiler verified successfully");
    // A value returned here is the reason the event wasn't sent; it ends the run even though the
    // toolchain is installed by now.
    if (auto unsent = emit_run_progress(app, "complete", std::string(word) + " compiler installed successfully!", 100,
                                        language))
        fail(kRunTag, stage_failure_text(RunStage::ProgressEvent, *unsent));
}

TempFileSystem open_scratch(const shell::AppHandle& app) {
    log::info(kLogTarget, "[run_code] Step 3: Initializing temporary filesystem");
    return now_in_stage(RunStage::ScratchSetUp, kRunTag, [&app] { return TempFileSystem::create(app); });
}

// Writes the source where the language's layout puts it.
runtime::Task<StagedSources> stage_sources(runtime::Runtime& rt, const TempFileSystem& scratch, Language lang,
                                           std::string id, std::string code, const Branch& b, bool compiles) {
    // code is passed without a move because write() below still needs it, while id isn't used
    // again.
    StagedSources sources = now_in_stage(RunStage::SourceWrite, b.tag,
                                         [&] { return StagedSources(scratch, lang, std::move(id), code); });
    // Without a compile step the label and the output name are both empty, so the record ends
    // after the source name.
    const std::string_view output_label =
        !compiles ? "" : lang == Language::Java ? ", Class file: " : ", Output file: ";
    log::debug(kLogTarget, "{} Source file: {}{}{}", b.tag, sources.layout().source_name, output_label,
               compiles ? std::string_view(sources.layout().output_name) : std::string_view());
    log::debug(kLogTarget, "{} Writing source code to file", b.tag);
    auto writing = sources.write(rt, std::move(code));
    auto written = in_stage(RunStage::SourceWrite, b.tag, std::move(writing));
    co_await std::move(written);
    log::debug(kLogTarget, "{} Source path: {}", b.tag, sources.source_path().native());
    co_return std::move(sources);
}

// Compiles the staged source to the output path that run() starts later. The awaited value is
// discarded, so a compile error stops the run only if it arrives as an exception.
runtime::Task<void> compile(languages::LanguageRunner& runner, const StagedSources& sources, const Branch& b) {
    log::debug(kLogTarget, "{} Output path: {}", b.tag, sources.output_path().native());
    log::info(kLogTarget, "{} {}", b.tag, b.compile_line);
    auto compiling = runner.compile(sources.source_path(), sources.output_path());
    auto compiled = in_stage(RunStage::Compile, b.tag, std::move(compiling));
    (void)co_await std::move(compiled);
    log::info(kLogTarget, "{} Compilation successful", b.tag);
}

runtime::Task<languages::ExecutionResult> run(languages::LanguageRunner& runner, const StagedSources& sources,
                                              std::optional<std::string> input, const Branch& b) {
    log::info(kLogTarget, "{} {}", b.tag, b.run_line);
    // A compiled program is started from its output path and an interpreted one from its source.
    // run_code uses the same has_compile_step() test to decide whether to call compile(); if the
    // two differed, this could name a file that was not produced.
    const std::filesystem::path& program = runner.has_compile_step() ? sources.output_path() : sources.source_path();
    auto running = runner.run(program, std::move(input));
    auto ran = in_stage(RunStage::Execute, b.tag, std::move(running));
    languages::ExecutionResult result = co_await std::move(ran);
    log::info(kLogTarget, "{} Execution completed - success: {}, time: {}ms", b.tag, result.success,
              result.execution_time_ms);
    co_return result;
}

// The END record says that a result came back; whether the program itself succeeded is in the
// Result record.
void log_end(const languages::ExecutionResult& result) {
    log::info(kLogTarget, kRule);
    log::info(kLogTarget, "[run_code] END - Execution completed successfully");
    log::info(kLogTarget, "[run_code] Result: success={}, execution_time={}ms", result.success, result.execution_time_ms);
    log::info(kLogTarget, kRule);
}

}  // namespace

// "error" is null when stderr_text is unset, while a text that is set but empty stays "".
json::Value run_code_result(const languages::ExecutionResult& r) {
    return json::Object{{"success", r.success},
                        {"output", r.stdout_text},
                        {"error", r.stderr_text ? json::Value(*r.stderr_text) : json::Value(nullptr)},
                        {"execution_time", r.execution_time_ms}};
}

// The parameters are taken by value, so they live in the coroutine's frame while the helpers refer
// to them.
runtime::Task<languages::ExecutionResult> run_code(shell::AppHandle app, std::string language, std::string code,
                                                   std::optional<std::string> input,
                                                   std::optional<languages::RunLimits> limits) {
    // Has to come before code and input are moved from, as it reads their sizes.
    log_start(language, code, input);
    const Language lang = parsed_language(language);
    auto ensuring = ensure_toolchain(app, lang, language);
    co_await std::move(ensuring);

    // Declared before sources, which is built from it, and so destroyed after it.
    const TempFileSystem scratch = open_scratch(app);
    std::string id = Uuid::random_v4().hyphenated();
    log::debug(kLogTarget, "[run_code] Generated file ID: {}", id);
    log::info(kLogTarget, "[run_code] Step 4: Executing code for language: {}", code::language_name(lang));
    const Branch b = branch_of(lang);
    log::info(kLogTarget, "{} {}", b.tag, b.start_line);
    runtime::Runtime& rt = app.runtime();
    // The caller's limits come first, then those registered with the app, then the defaults, so
    // limits has a value from here on.
    if (!limits) {
        const std::shared_ptr<languages::RunLimits> managed = app.state<languages::RunLimits>();
        limits = managed ? *managed : languages::RunLimits{};
    }
    const auto runner = languages::make_runner(lang, app, *limits);

    // id and code are given away here. The compile flag only shapes a log record in stage_sources.
    auto staging = stage_sources(rt, scratch, lang, std::move(id), std::move(code), b, runner->has_compile_step());
    const StagedSources sources = co_await std::move(staging);
    if (runner->has_compile_step()) {
        auto compiling = compile(*runner, sources, b);
        co_await std::move(compiling);
    }
    auto running = run(*runner, sources, std::move(input), b);
    languages::ExecutionResult result = co_await std::move(running);
    log::debug(kLogTarget, "{} Cleaning up temporary files", b.tag);
    // Awaited before the END records, so if it throws, the result isn't returned. No stage wraps
    // this step, so its exception keeps its own text.
    auto cleaning = sources.clean_up(rt);
    co_await std::move(cleaning);
    log_end(result);
    co_return result;
}

}  // namespace velquor::code_run
