// The batch run over fixture toolchains: what the learner gets, what the
// log shows stage by stage, and what stays in the scratch folder.
#include "modules/code_run/run_code.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/test_app.hpp"
#include "fixtures/toolchains.hpp"
#include "modules/bundled_compilers/toolchain_sources.hpp"
#include "util/error.hpp"
#include "util/log/capture.hpp"
#include "util/log/level.hpp"

namespace {

using namespace velquor;
namespace fs = std::filesystem;
namespace vt = velquor::testing;
using Lines = std::vector<std::string>;

// One run reduced to comparable values. A failed run sets error and leaves success false and
// output empty, while the log is filled in both cases.
struct Ran {
    std::string error;  // "" when the run gave a result
    bool success = false;
    std::string output;
    Lines log;  // "<LEVEL> <message>", the file id as <id>, the scratch folder as <scratch>
};

// Runs code through the real entry point and gathers result, log and leftover files for
// comparison. GoogleTest builds a new fixture object for each test, so recorded events do not
// carry over between tests; within one test the scratch folder and events are shared by successive
// runs.
class RunCode : public ::testing::Test {
protected:
    vt::TestApp t;

    // PHP is left out on purpose of this list, which is what lets a later test reach the download
    // path. The gcc toolchain serves both C and C++.
    void SetUp() override { vt::install_fixture_toolchains(t.app.data_dir(), {"gcc", "java", "python"}); }

    fs::path scratch() const { return t.app.folders().temp_dir / "lumetra-compiler"; }

    // Turns an Error into text and does not let it escape, so a test can examine the log of a
    // failed run too. Other exception types pass through and fail the test.
    Ran run(const std::string& language, const std::string& code) {
        // Opened before the run starts and read after it ends, so the records cover all stages.
        log::LogCapture capture;
        Ran ran;
        try {
            const languages::ExecutionResult r =
                t.runtime.block_on(code_run::run_code(t.app, language, code, std::nullopt));
            ran.success = r.success;
            ran.output = r.stdout_text;
        } catch (const Error& e) {
            ran.error = e.context();
        }
        // Matches a random UUID: the third group starts with the version digit 4, the fourth with
        // one of 8, 9, a or b. An id of another form would stay in the message and break the
        // comparison.
        const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        const std::string folder = scratch().string();
        for (const log::LogRecord& r : capture.records()) {
            // Records from other log targets are dropped, so the exact comparisons cover the run's
            // own lines alone.
            if (r.target != "app_lib::commands::compiler") continue;
            std::string message = std::regex_replace(r.message, id, "<id>");
            // Replaces each occurrence, searching from the start every time. It ends because the
            // replacement text does not contain the folder path.
            for (std::size_t at; (at = message.find(folder)) != std::string::npos;)
                message.replace(at, folder.size(), "<scratch>");
            ran.log.push_back(std::string(log::level_name(r.level)) + " " + message);
        }
        return ran;
    }

    // A scratch folder that was never made counts as empty; iterating over it would throw.
    // Directory order is unspecified, so the callers expect at most one name.
    Lines scratch_names() const {
        Lines names;
        if (!fs::exists(scratch())) return names;
        // Eight hex digits, a hyphen and 27 more characters make the 36 of a UUID. The search also
        // works inside a longer name, so "java-" stays in front of the placeholder.
        for (const auto& e : fs::directory_iterator(scratch()))
            names.push_back(std::regex_replace(e.path().filename().string(),
                                               std::regex("[0-9a-f]{8}-[0-9a-f-]{27}"), "<id>"));
        return names;
    }
};

const std::string kRule = "INFO [run_code] ====================================================";

// The lines a run logs before it knows whether the toolchain is ready. The language appears as the
// caller typed it, for example "c++", while name is the parsed form, "Cpp".
Lines opening(const std::string& language, std::size_t bytes, const std::string& name) {
    return {kRule,
            "INFO [run_code] START - Running code for language: " + language,
            "DEBUG [run_code] Code length: " + std::to_string(bytes) + " bytes",
            "DEBUG [run_code] No input provided",
            "DEBUG [run_code] Language enum: " + name,
            "DEBUG [run_code] BundledCompilers initialized successfully",
            "INFO [run_code] Step 1: Checking compiler availability for " + language};
}

// Takes the first list by value, so appending changes a copy that is then returned.
Lines with(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Times vary; the rest of a line does not.
Lines without_times(Lines lines) {
    for (std::string& l : lines) l = std::regex_replace(l, std::regex("[0-9]+ms"), "Nms");
    return lines;
}

// Compares the entire log, so an added, missing or reordered line fails the test, not just a
// changed one.
TEST_F(RunCode, CompiledRunLogsEachStageThenCleansUp) {
    const std::string code = "#include <cstdio>\nint main() { std::puts(\"hi\"); }";
    const Ran r = run("c++", code);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.output, "hi\n");
    EXPECT_EQ(without_times(r.log),
              with(opening("c++", code.size(), "Cpp"),
                   {"INFO [run_code] Compiler already ready, proceeding with execution",
                    "INFO [run_code] Step 3: Initializing temporary filesystem",
                    "DEBUG [run_code] Generated file ID: <id>",
                    "INFO [run_code] Step 4: Executing code for language: Cpp",
                    "INFO [run_code:C++] Starting C++ language execution",
                    "DEBUG [run_code:C++] Source file: <id>.cpp, Output file: <id>.exe",
                    "DEBUG [run_code:C++] Writing source code to file",
                    "DEBUG [run_code:C++] Source path: <scratch>/<id>.cpp",
                    "DEBUG [run_code:C++] Output path: <scratch>/<id>.exe",
                    "INFO [run_code:C++] Starting compilation",
                    "INFO [run_code:C++] Compilation successful",
                    "INFO [run_code:C++] Starting execution",
                    "INFO [run_code:C++] Execution completed - success: true, time: Nms",
                    "DEBUG [run_code:C++] Cleaning up temporary files",
                    kRule,
                    "INFO [run_code] END - Execution completed successfully",
                    "INFO [run_code] Result: success=true, execution_time=Nms",
                    kRule}));
    // Both the source and the compiled program must be gone after a successful run.
    EXPECT_EQ(scratch_names(), Lines{});
    EXPECT_TRUE(t.sink->events().empty()) << "no progress record with the toolchain ready";
}

// Takes three failures in turn: compiling, parsing the language name and installing a toolchain.
// They share one app, so the order matters: events are first sent by the last case, and the
// scratch folder is cleared after the first.
TEST_F(RunCode, EachFailureEndsTheRunInItsStage) {
    // A program that does not compile: the compiler's words, and its source stays.
    const Ran broken = run("C", "int main(void) { return x; }");
    // The words appear twice because the stage puts its own prefix before an error that already
    // begins with them.
    EXPECT_TRUE(broken.error.starts_with("Compilation failed: Compilation failed:\n")) << broken.error;
    EXPECT_NE(broken.error.find("undeclared"), std::string::npos) << broken.error;
    // Guards the index below: with fewer than two lines, size() - 2 would wrap around to a huge
    // unsigned number.
    ASSERT_GE(broken.log.size(), 2u);
    EXPECT_EQ(broken.log[broken.log.size() - 2], "INFO [run_code:C] Starting compilation");
    EXPECT_TRUE(broken.log.back().starts_with("ERROR [run_code:C] ERROR - Compilation failed: ")) << broken.log.back();
    EXPECT_EQ(scratch_names(), Lines{"<id>.c"});

    // No such language: nothing made, nothing sent.
    fs::remove_all(scratch());
    // The rejected name ends the run right after the length and input lines, before any "Language
    // enum" line. The 12 bytes are the length of the given program text.
    const Ran cobol = run("cobol", "DISPLAY 'x'.");
    EXPECT_EQ(cobol.error, "Unknown language: cobol");
    EXPECT_EQ(cobol.log, (Lines{kRule, "INFO [run_code] START - Running code for language: cobol",
                                "DEBUG [run_code] Code length: 12 bytes", "DEBUG [run_code] No input provided",
                                "ERROR [run_code] ERROR - Unknown language: cobol"}));
    EXPECT_FALSE(fs::exists(scratch()));

    // A toolchain that cannot be installed: the "checking" record, no "complete".
    auto sources = bundled_compilers::built_in_toolchain_sources();
    for (auto& b : sources.bases) b = "127.0.0.1:1";
    sources.sha256.clear();  // refused before any request
    // Placed in the app's managed state before the run, so the installer takes these sources and
    // not the built-in ones.
    t.app.manage(std::make_shared<bundled_compilers::ToolchainSources>(std::move(sources)));
    const Ran php = run("PHP", "<?php echo 1;");
    EXPECT_TRUE(php.error.starts_with("php compiler could not be downloaded: ")) << php.error;
    EXPECT_TRUE(php.error.ends_with(". Please check your internet connection and try again.")) << php.error;
    // The reason gets one full stop when it is joined to the advice, so a reason that already ends
    // in one must not get a second.
    EXPECT_EQ(php.error.find(".. Please"), std::string::npos) << php.error;
    // The run stops in step 2, so no line about the temporary filesystem follows. The last log
    // line carries the same text as the error the caller gets.
    EXPECT_EQ(without_times(php.log),
              with(opening("PHP", 13, "PHP"), {"WARN [run_code] Compiler not ready, initiating auto-download",
                                               "INFO [run_code] Step 2: Starting compiler download for PHP",
                                               "INFO [run_code] Calling download_compiler for PHP",
                                               "ERROR [run_code] ERROR - " + php.error}));
    const auto events = t.sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, "compiler_download_progress");
    // The message uses the toolchain's name, "php", while the language field repeats the caller's
    // spelling, "PHP".
    EXPECT_EQ(events.front().second,
              R"({"stage":"checking","message":"php compiler not found, starting download...","progress":0,)"
              R"("language":"PHP"})");
    // The quotes are part of the search, so it looks for the whole JSON string "complete" and not
    // for the letters within a longer message.
    for (const auto& [name, payload] : events) EXPECT_EQ(payload.find("\"complete\""), std::string::npos) << payload;
    EXPECT_FALSE(fs::exists(scratch()));
}

// Java's source and class file live in a folder made for the run. Success and failure both remove
// it, unlike a failed C run, whose source stays behind.
TEST_F(RunCode, JavaRunsInAFolderOfItsOwnThatGoesWithIt) {
    const Ran r = run("java", "public class Greeter { public static void main(String[] a) {\n"
                              "  System.out.println(\"hi from Greeter\"); } }");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.output, "hi from Greeter\n");
    const auto has = [&r](const std::string& line) { return std::find(r.log.begin(), r.log.end(), line) != r.log.end(); };
    // The source name is fixed, while the class file takes its name from the class the code
    // declares.
    EXPECT_TRUE(has("DEBUG [run_code:Java] Source file: Main.java, Class file: Greeter.class"));
    EXPECT_TRUE(has("DEBUG [run_code:Java] Source path: <scratch>/java-<id>/Main.java"));
    EXPECT_TRUE(has("DEBUG [run_code:Java] Output path: <scratch>/java-<id>/Greeter.class"));
    EXPECT_EQ(scratch_names(), Lines{});

    // The missing initialiser is a syntax error, so this run ends in the compile stage, after its
    // folder has been made.
    const Ran broken = run("java", "public class Broken { int x = ; }");
    EXPECT_TRUE(broken.error.starts_with("Compilation failed: ")) << broken.error;
    EXPECT_EQ(scratch_names(), Lines{}) << "a failed Java run leaves no folder behind";
}

}  // namespace
