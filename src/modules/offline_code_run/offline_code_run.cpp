/*
 * Turns one source text into a finished run: it is written to a new private folder, compiled if
 * the language needs it, started, and its output and time returned. Language and toolchain are
 * checked before anything is written. The helpers that name the source, compile it and run it must
 * agree on the file names inside that folder, since each step finds the previous one's result by
 * name. A source that doesn't compile comes back as a result, while a missing tool or a folder
 * that can't be prepared is thrown as an Error.
 */
#include "modules/offline_code_run/offline_code_run.hpp"

#include <memory>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/offline_code_run/run_with_deadline.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/nofollow_file.hpp"
#include "util/uuid.hpp"

namespace velquor::offline_code_run {
namespace fs = std::filesystem;
using code::Language;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "app_lib::modules::offline_code_run";
constexpr std::string_view kUnavailable = "Run isn't available for this language.";
constexpr std::string_view kNotInstalled = "The compiler isn't installed.";

// The steady clock keeps a change of the system time out of the figure. Part milliseconds are cut
// off: 1.9 ms gives 1.
std::uint64_t millis_since(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string_view source_name(Language l) {
    switch (l) {
        case Language::C: return "main.c";
        case Language::Cpp: return "main.cpp";
        // javac wants a public class in a file of the same name, and the run step starts the class
        // Main.
        case Language::Java: return "Main.java";
        case Language::JavaScript: return "main.js";
        default: return "main.py";
    }
}

// The run folder; removed with everything in it when the run ends.
struct RunFolder {
    // Empty until the folder has been created, so an earlier failure has nothing to remove. Don't
    // copy a RunFolder: each copy's destructor would delete the same folder.
    fs::path dir;
    ~RunFolder() {
        // The error_code form is needed because a destructor that throws, perhaps during
        // unwinding, would end the program. A failed removal is only logged.
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (ec) log::warn(kLogTarget, "[offline run] left a temporary folder behind: {}", ec.message());
    }
};

std::optional<platform::Command> compile_command(Language l, const bundled_compilers::BundledCompilers& store,
                                                 const fs::path& dir, const fs::path& src) {
    // build_run_command starts the C or C++ program by this same name, so the two have to change
    // together.
    const fs::path exe = dir / "main.exe";
    switch (l) {
        case Language::C:
            // The maths library comes after the source because the linker resolves libraries in
            // order; g++ below links it by itself.
            if (auto gcc = store.find_compiler_binary(l))
                return platform::Command{.program = gcc->string(), .args = {src.string(), "-o", exe.string(), "-lm"}};
            return std::nullopt;
        case Language::Cpp:
            if (auto gxx = store.find_compiler_binary(l))
                return platform::Command{.program = gxx->string(),
                                         .args = {"-std=c++17", src.string(), "-o", exe.string()}};
            return std::nullopt;
        case Language::Java:
            // The encoding is fixed so that the system's locale can't change how the source is
            // read. The class files go to the run's folder, which the run step uses as its class
            // path.
            if (auto javac = store.find_javac())
                return platform::Command{.program = javac->string(),
                                         .args = {"-encoding", "UTF-8", "-d", dir.string(), src.string()}};
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

// A null compile_error means that compiling did not fail, or was not needed; an empty text still
// means failure.
json::Value to_json(const OfflineRunResult& r) {
    return json::Object{{"stdout", r.stdout_text},
                        {"stderr", r.stderr_text},
                        {"compile_error", r.compile_error ? json::Value(*r.compile_error) : json::Value(nullptr)},
                        {"timed_out", r.timed_out},
                        {"millis", r.millis}};
}

namespace {

// The run step as a command, or none when the tool is missing.
std::optional<platform::Command> build_run_command(Language l, const bundled_compilers::BundledCompilers& store,
                                                   const fs::path& dir, const fs::path& src) {
    switch (l) {
        case Language::C:
        // No check that the file exists: this is reached only after a successful compile.
        case Language::Cpp: return platform::Command{.program = (dir / "main.exe").string()};
        case Language::Java:
            if (auto java = store.find_compiler_binary(l))
                return platform::Command{.program = java->string(),
                                         .args = {"-Dfile.encoding=UTF-8", "-cp", dir.string(), "Main"}};
            return std::nullopt;
        case Language::JavaScript:
            if (auto node = store.find_compiler_binary(l))
                return platform::Command{.program = node->string(), .args = {src.string()}};
            return std::nullopt;
        case Language::Python:
            // Without the variable Python may pick its output encoding from the locale, while
            // run_with_deadline reads the output as UTF-8.
            if (auto py = store.find_compiler_binary(l))
                return platform::Command{
                    .program = py->string(), .args = {src.string()}, .env = {{"PYTHONIOENCODING", "utf-8"}}};
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

runtime::Task<OfflineRunResult> offline_code_run(shell::AppHandle app, std::string language, std::string source,
                                                 std::optional<OfflineLimits> given) {
    const std::shared_ptr<OfflineLimits> managed = given ? nullptr : app.state<OfflineLimits>();
    // Copied once, so both steps of a run keep the same limits even if the managed object changes
    // meanwhile.
    const OfflineLimits limits = given ? *given : managed ? *managed : OfflineLimits{};
    const std::optional<Language> lang = code::parse_language(language);
    // parse_language can return these two, but build_run_command has no command for them.
    if (!lang || *lang == Language::PHP || *lang == Language::PythonML) throw Error(std::string(kUnavailable));
    std::optional<bundled_compilers::BundledCompilers> store_slot;
    try {
        store_slot.emplace(app);
    } catch (const Error& e) {
        throw Error(e.context());
    }
    const bundled_compilers::BundledCompilers& store = *store_slot;
    if (!store.is_compiler_ready(*lang)) throw Error("COMPILER_MISSING");

    // Declared outside the try so that it lasts until the coroutine ends, through both awaits; a
    // throw, a failed compile and a normal return all remove the folder.
    RunFolder folder;
    try {
        const fs::path temp = app.folders().temp_dir;
        platform::ensure_private_shared_dir(temp);
        // The random part gives runs that overlap in time separate folders.
        const fs::path dir = temp / ("velquor-run-" + Uuid::random_v4().hyphenated());
        platform::create_private_dir(dir);
        // Set only after creation succeeded; otherwise a failed creation would have the destructor
        // delete a path this run did not make.
        folder.dir = dir;
    } catch (const Error& e) {
        throw Error("Could not prepare the run: " + (e.cause() ? e.cause_text() : e.context()));
    }
    const fs::path src = folder.dir / std::string(source_name(*lang));
    try {
        write_file_nofollow(src, source);
    } catch (const Error& e) {
        throw Error("Could not prepare the run: " + e.context());
    }

    const auto compile_start = Clock::now();
    // JavaScript and Python skip this step, so their syntax errors arrive in stderr_text of the
    // run and compile_error stays empty.
    if (*lang == Language::C || *lang == Language::Cpp || *lang == Language::Java) {
        auto command = compile_command(*lang, store, folder.dir, src);
        if (!command) throw Error(std::string(kNotInstalled));
        // What a compiler killed with the app leaves goes with the run's folder.
        command->env.emplace_back("TMPDIR", folder.dir.string());
        auto compiling = run_with_deadline(std::move(*command), limits.compile);
        RunOutcome compiled = co_await std::move(compiling);
        if (compiled.timed_out || !compiled.success) {
            OfflineRunResult failed;
            // The compiler's messages are passed on only when it fails; warnings from a successful
            // compile are dropped.
            failed.compile_error = compiled.timed_out ? std::string("It took too long to compile.")
                                                      : std::move(compiled.stderr_text);
            failed.millis = millis_since(compile_start);
            co_return failed;
        }
    }

    // The clock starts afresh: a 4 s compile followed by a 200 ms run reports about 200. Only a
    // failed compile reports compile time.
    const auto run_start = Clock::now();
    auto command = build_run_command(*lang, store, folder.dir, src);
    if (!command) throw Error(std::string(kNotInstalled));
    auto running = run_with_deadline(std::move(*command), limits.run);
    RunOutcome ran = co_await std::move(running);
    // A program that ends with an error code is still an ordinary result; ran.success is not
    // consulted.
    OfflineRunResult result;
    result.stdout_text = std::move(ran.stdout_text);
    result.stderr_text = std::move(ran.stderr_text);
    result.timed_out = ran.timed_out;
    result.millis = millis_since(run_start);
    co_return result;
}

}  // namespace velquor::offline_code_run
