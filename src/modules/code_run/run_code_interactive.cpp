/*
 * Takes one learner program from source text to a running session. The steps run in a fixed order:
 * parse the language, make its toolchain ready, write the source to the scratch folder, compile
 * where needed, check that the result exists, then build the command line and hand it to the
 * process manager. Each step turns its failure into an Error with its own prefix and stops the
 * run. Paths to be removed are gathered in one RunFiles object, which passes to the manager with
 * the spawn call.
 */
#include "modules/code_run/run_code_interactive.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "modules/languages/java.hpp"
#include "modules/languages/runner.hpp"
#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/code_run/log_target.hpp"
#include "modules/code_run/temp_file_system.hpp"
#include "modules/code_run/staged_sources.hpp"
#include "modules/code_run/toolchain_on_demand.hpp"
#include "modules/process_manager/run_files.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/outermost_message.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace velquor::code_run {
namespace fs = std::filesystem;
using code::Language;

namespace {

constexpr std::string_view kTag = "[run_code_interactive] ";

// C and C++ fall to the default because they start their own executable and never look up an
// interpreter.
std::string_view missing_interpreter_text(Language l) {
    switch (l) {
        case Language::Java: return "Java not found";
        case Language::JavaScript: return "Node.js not found";
        case Language::PHP: return "PHP not found";
        case Language::Python: return "Python not found";
        case Language::PythonML: return "Python ML not found";
        default: return "";
    }
}

// Writes each argument as a JSON string, so spaces and quotes inside it stay visible in the log:
// -u and a.py become ["-u", "a.py"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json::write(json::Value(items[i]));
    return out + "]";
}

std::string lossy(const fs::path& p) { return utf8_lossy(p.native()); }

}  // namespace

runtime::Task<void> run_code_interactive(shell::AppHandle app, std::string language, std::string code,
                                         std::string session_id, std::optional<bool> source_maps,
                                         std::shared_ptr<process_manager::ProcessManager> manager) {
    log::info(kLogTarget, "{}START - Language: {}, Session: {}", kTag, language, session_id);
    const std::optional<Language> lang = code::parse_language(language);
    if (!lang) throw Error("Unknown language: " + language);

    // Held in an optional so that construction can fail inside the try while the store stays
    // usable for the tool lookup further down.
    std::optional<bundled_compilers::BundledCompilers> store;
    try {
        store.emplace(app);
    } catch (...) {
        throw Error("Failed to initialize compilers: " + outermost_message(std::current_exception()));
    }
    if (!store->is_compiler_ready(*lang)) {
        log::info(kLogTarget, "{}Compiler not ready, downloading...", kTag);
        // language is passed as the caller spelled it, since the progress record carries that
        // spelling back to the front end.
        auto installing = install_missing_toolchain(*store, *lang, language);
        const std::optional<ToolchainInstallFailure> failed = co_await std::move(installing);
        // Failures come back as a value, and the step in it decides the wording: either the
        // progress event could not be sent or the installation itself failed.
        if (failed && failed->step == ToolchainInstallFailure::Step::event)
            throw Error("Failed to emit event: " + failed->text);
        if (failed) throw Error("Failed to install compiler: " + failed->text);
    }

    std::optional<TempFileSystem> scratch;
    try {
        scratch.emplace(TempFileSystem::create(app));
    } catch (...) {
        throw Error("Failed to initialize filesystem: " + outermost_message(std::current_exception()));
    }
    // A fresh id for each run keeps file names apart in the shared scratch folder, even when the
    // same session id is used again.
    const std::string id = Uuid::random_v4().hyphenated();
    log::info(kLogTarget, "{}Compiling code for {}", kTag, language);

    // Java runs get a folder each, so that two never share their class
    // files, and start the class the source declares.
    const bool java = *lang == Language::Java;
    // Starts as the shared scratch folder and is replaced by the run's own subfolder for Java, so
    // the code below can use files for both cases.
    TempFileSystem files = *scratch;
    const SourceLayout layout = source_layout(*lang, id, code);
    const languages::JavaProgram java_names = java ? languages::java_program(code) : languages::JavaProgram{};
    // What this run puts in the scratch folder goes with its session, or at
    // once when the run fails before its program starts.
    process_manager::RunFiles run_files;
    std::exception_ptr failure;
    if (java) {
        try {
            const fs::path sub = scratch->path() / layout.folder;
            platform::ensure_private_shared_dir(sub);
            // Adding the folder covers all that is later put in it, which is why Java's source and
            // class files are not added one by one.
            run_files.add(sub);
            files = TempFileSystem(sub);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) throw Error("Failed to write source file: " + outermost_message(failure));
    }
    // Registered before the write, so a source that was only partly written is covered too.
    if (!java) run_files.add(files.path() / layout.source_name);
    try {
        auto writing = files.write_file(app.runtime(), layout.source_name, code);
        (void)co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw Error("Failed to write source file: " + outermost_message(failure));
    const fs::path source_path = files.path() / layout.source_name;

    // Without a compile step the target stays the source itself, and the existence check below
    // then looks at the source file.
    fs::path target = source_path;
    auto runner = languages::make_runner(*lang, app);
    if (runner->has_compile_step()) {
        target = files.path() / layout.output_name;
        // Added before compiling, so output left by a failed compile is covered as well.
        if (!java) run_files.add(target);
        try {
            auto compiling = runner->compile(source_path, target);
            (void)co_await std::move(compiling);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) throw Error("Compilation failed: " + outermost_message(failure));
    }
    // Java's class file lies in its package's folders.
    const fs::path written = java ? files.path() / java_names.class_file() : target;
    struct stat st {};
    // A compiler that reports success without producing the expected file is caught here rather
    // than at spawn. For Java the path checked differs from the one in the message, which names
    // target.
    if (::stat(written.c_str(), &st) != 0) throw Error("Executable not found at: " + lossy(target));
    log::debug(kLogTarget, "{}Executable path: {}", kTag, lossy(target));

    std::string executable;
    std::vector<std::string> args;
    if (*lang == Language::C || *lang == Language::Cpp) {
        std::error_code ec;
        // Gives an absolute path with links resolved; it needs an existing file, so it can only
        // follow the check above.
        const fs::path absolute = fs::canonical(target, ec);
        if (ec) throw Error("Failed to get absolute path: " + os_error_text(ec.value()));
        executable = lossy(absolute);
    } else {
        const std::optional<fs::path> tool = store->find_compiler_binary(*lang);
        if (!tool) throw Error(std::string(missing_interpreter_text(*lang)));
        executable = lossy(*tool);
        if (java) {
            // For class demo.App, target is java-<id>/demo.App.class; its parent, the run's
            // folder, is the class path, and java is given the name demo.App, not a file.
            args = {"-cp", lossy(target.parent_path()), java_names.main_class};
        } else if (*lang == Language::JavaScript) {
            // Node takes only options placed before the script as its own, so the flag goes in
            // first. An unset source_maps counts as false.
            if (source_maps.value_or(false)) args.push_back("--enable-source-maps");
            args.push_back(lossy(source_path));
        } else if (*lang == Language::PHP) {
            // -n makes PHP ignore php.ini, so settings on the machine do not change the run.
            args = {"-n", lossy(source_path)};
        } else {
            // Python and PythonML both end here. -u turns off output buffering; otherwise a prompt
            // written to a pipe could stay unseen while the program waits for input.
            args = {"-u", lossy(source_path)};
        }
    }
    log::info(kLogTarget, "{}Spawning process directly: {} {}", kTag, executable, quoted_list(args));
    // session_id is copied because the log line after the spawn still needs it. run_files is
    // moved, so from here on this function no longer holds the run's files.
    auto starting = manager->spawn_process(session_id, std::move(executable), std::move(args), std::move(run_files));
    co_await std::move(starting);
    log::info(kLogTarget, "{}Process spawned successfully: {}", kTag, session_id);
}

}  // namespace velquor::code_run
