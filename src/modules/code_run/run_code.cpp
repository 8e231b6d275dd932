#include "modules/code_run/run_code.hpp"

#include <string_view>

#include "modules/languages/java.hpp"
#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/code_run/temp_file_system.hpp"
#include "modules/code_run/toolchain_on_demand.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/uuid.hpp"
#include "util/outermost_message.hpp"

namespace velquor::code_run {
namespace fs = std::filesystem;
using code::Language;

namespace {

constexpr std::string_view kTarget = "app_lib::commands::compiler";
const std::string kRule = "[run_code] " + std::string(52, '=');

struct Branch {
    std::string_view tag, start_line, compile_line, run_line;
    std::string_view source_ext;  // "" for Java
};

Branch branch_of(Language l) {
    switch (l) {
        case Language::C:
            return {"[run_code:C]", "Starting C language execution", "Starting compilation", "Starting execution", ".c"};
        case Language::Cpp:
            return {"[run_code:C++]", "Starting C++ language execution", "Starting compilation", "Starting execution",
                    ".cpp"};
        case Language::Java:
            return {"[run_code:Java]", "Starting Java language execution", "Starting compilation with javac",
                    "Starting execution with java", ""};
        case Language::JavaScript:
            return {"[run_code:JavaScript]", "Starting JavaScript language execution", "",
                    "Starting execution via Node.js", ".js"};
        case Language::PHP:
            return {"[run_code:PHP]", "Starting PHP language execution", "", "Starting execution via PHP interpreter",
                    ".php"};
        case Language::Python:
            return {"[run_code:Python]", "Starting Python language execution", "",
                    "Starting execution (interpreted language, no compilation)", ".py"};
        case Language::PythonML:
            return {"[run_code:PythonML]", "Starting Python ML language execution", "",
                    "Starting execution (interpreted language, no compilation)", ".py"};
    }
    return {};
}

[[noreturn]] void fail(std::string_view tag, std::string text) {
    log::error(kTarget, std::string(tag) + " ERROR - " + text);
    throw Error(std::move(text));
}

}  // namespace

json::Value run_code_result(const languages::ExecutionResult& r) {
    return json::Object{{"success", r.success},
                        {"output", r.stdout_text},
                        {"error", r.stderr_text ? json::Value(*r.stderr_text) : json::Value(nullptr)},
                        {"execution_time", r.execution_time_ms}};
}

runtime::Task<languages::ExecutionResult> run_code(shell::AppHandle app, std::string language, std::string code,
                                                   std::optional<std::string> input, languages::RunLimits limits) {
    log::info(kTarget, kRule);
    log::info(kTarget, "[run_code] START - Running code for language: " + language);
    log::debug(kTarget, "[run_code] Code length: " + std::to_string(code.size()) + " bytes");
    if (input)
        log::debug(kTarget, "[run_code] Input provided: " + std::to_string(input->size()) + " bytes");
    else
        log::debug(kTarget, "[run_code] No input provided");

    const std::optional<Language> lang = code::parse_language(language);
    if (!lang) fail("[run_code]", "Unknown language: " + language);
    log::debug(kTarget, "[run_code] Language enum: " + std::string(code::language_name(*lang)));

    std::optional<bundled_compilers::BundledCompilers> store;
    try {
        store.emplace(app);
    } catch (...) {
        fail("[run_code]", "Failed to initialize compilers: " + outermost_message(std::current_exception()));
    }
    log::debug(kTarget, "[run_code] BundledCompilers initialized successfully");
    log::info(kTarget, "[run_code] Step 1: Checking compiler availability for " + language);
    if (store->is_compiler_ready(*lang)) {
        log::info(kTarget, "[run_code] Compiler already ready, proceeding with execution");
    } else {
        const std::string word(code::folder_word(*lang));
        log::warn(kTarget, "[run_code] Compiler not ready, initiating auto-download");
        log::info(kTarget, "[run_code] Step 2: Starting compiler download for " + language);
        auto installing = install_missing_toolchain(*store, *lang, language, [&language] {
            log::info(kTarget, "[run_code] Calling download_compiler for " + language);
        });
        const std::optional<ToolchainInstallFailure> failed = co_await std::move(installing);
        if (failed && failed->step == ToolchainInstallFailure::Step::event)
            fail("[run_code]", "Failed to emit event: " + failed->text);
        if (failed) {
            // The installer's sentences may end with their own full stop.
            std::string_view cause = failed->text;
            if (cause.ends_with('.')) cause.remove_suffix(1);
            fail("[run_code]", word + " compiler could not be downloaded: " + std::string(cause) +
                                   ". Please check your internet connection and try again.");
        }
        log::info(kTarget, "[run_code] Download completed, verifying installation...");
        if (!store->is_compiler_ready(*lang))
            fail("[run_code]", word + " compiler download completed but verification failed. Please try again.");
        log::info(kTarget, "[run_code] Compiler verified successfully");
        if (auto unsent = emit_run_progress(app, "complete", word + " compiler installed successfully!", 100, language))
            fail("[run_code]", "Failed to emit event: " + *unsent);
    }
    store.reset();

    log::info(kTarget, "[run_code] Step 3: Initializing temporary filesystem");
    std::optional<TempFileSystem> scratch;
    try {
        scratch.emplace(TempFileSystem::create(app));
    } catch (...) {
        fail("[run_code]", "Failed to initialize filesystem: " + outermost_message(std::current_exception()));
    }
    const std::string id = Uuid::random_v4().hyphenated();
    log::debug(kTarget, "[run_code] Generated file ID: " + id);
    log::info(kTarget, "[run_code] Step 4: Executing code for language: " + std::string(code::language_name(*lang)));

    const Branch b = branch_of(*lang);
    const std::string tag(b.tag);
    log::info(kTarget, tag + " " + std::string(b.start_line));
    runtime::Runtime& rt = app.runtime();
    auto runner = languages::make_runner(*lang, app, limits);

    // Java runs each get a folder of their own, so that two runs never
    // share Main.java, and run the class the source declares.
    const bool java = *lang == Language::Java;
    TempFileSystem files = *scratch;
    std::string source_name = java ? "Main.java" : id + std::string(b.source_ext);
    std::string output_name = java ? languages::java_class_name(code) + ".class" : id + ".exe";
    if (java) {
        try {
            const fs::path sub = scratch->path() / ("java-" + id);
            platform::ensure_private_shared_dir(sub);
            files = TempFileSystem(sub);
        } catch (...) {
            fail(tag, "Failed to write source file: " + outermost_message(std::current_exception()));
        }
    }
    struct RemoveJavaFolder {
        fs::path dir;
        ~RemoveJavaFolder() {
            std::error_code ec;
            if (!dir.empty()) fs::remove_all(dir, ec);
        }
    } java_folder{java ? files.path() : fs::path()};

    log::debug(kTarget, tag + " Source file: " + source_name +
                            (runner->has_compile_step() ? (java ? ", Class file: " : ", Output file: ") + output_name
                                                        : std::string()));
    log::debug(kTarget, tag + " Writing source code to file");
    std::exception_ptr failure;
    try {
        auto writing = files.write_file(rt, source_name, code);
        (void)co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) fail(tag, "Failed to write source file: " + outermost_message(failure));
    const fs::path source_path = files.path() / source_name;
    const fs::path output_path = files.path() / output_name;
    log::debug(kTarget, tag + " Source path: " + source_path.string());
    if (runner->has_compile_step()) {
        log::debug(kTarget, tag + " Output path: " + output_path.string());
        log::info(kTarget, tag + " " + std::string(b.compile_line));
        try {
            auto compiling = runner->compile(source_path, output_path);
            (void)co_await std::move(compiling);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) fail(tag, "Compilation failed: " + outermost_message(failure));
        log::info(kTarget, tag + " Compilation successful");
    }

    log::info(kTarget, tag + " " + std::string(b.run_line));
    std::optional<languages::ExecutionResult> result;
    try {
        auto running = runner->run(runner->has_compile_step() ? output_path : source_path, std::move(input));
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) fail(tag, "Execution failed: " + outermost_message(failure));
    log::info(kTarget, tag + " Execution completed - success: " + (result->success ? "true" : "false") +
                           ", time: " + std::to_string(result->execution_time_ms) + "ms");
    log::debug(kTarget, tag + " Cleaning up temporary files");
    if (!java) {
        try {
            if (*lang == Language::C || *lang == Language::Cpp) {
                auto cleaning = files.cleanup(rt, id);
                co_await std::move(cleaning);
            } else {
                auto deleting = files.delete_file(rt, source_name);
                co_await std::move(deleting);
            }
        } catch (...) {
            // A file left behind changes nothing for the learner.
        }
    }

    log::info(kTarget, kRule);
    log::info(kTarget, "[run_code] END - Execution completed successfully");
    log::info(kTarget, std::string("[run_code] Result: success=") + (result->success ? "true" : "false") +
                           ", execution_time=" + std::to_string(result->execution_time_ms) + "ms");
    log::info(kTarget, kRule);
    co_return std::move(*result);
}

}  // namespace velquor::code_run
