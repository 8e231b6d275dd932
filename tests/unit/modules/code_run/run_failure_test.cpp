/*
 * Pins the exact texts a learner sees when a run fails. Each stage puts its own prefix before a
 * cause, given either as a string or as an exception. Separate functions word a failed download
 * and a failed verification.
 */
#include "modules/code_run/run_failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "util/error.hpp"

namespace {

using namespace velquor;
using code_run::RunStage;

TEST(RunFailure, EachStageHasItsOwnWordsBeforeTheOutermostMessage) {
    struct Case {
        RunStage stage;
        const char* text;
    };
    const Case cases[] = {
        {RunStage::StoreSetUp, "Failed to initialize compilers: disk gone"},
        {RunStage::ProgressEvent, "Failed to emit event: disk gone"},
        {RunStage::ScratchSetUp, "Failed to initialize filesystem: disk gone"},
        {RunStage::SourceWrite, "Failed to write source file: disk gone"},
        {RunStage::Compile, "Compilation failed: disk gone"},
        {RunStage::Execute, "Execution failed: disk gone"},
    };
    // The cause's own causes never reach the learner.
    const auto failure =
        std::make_exception_ptr(Error("disk gone", std::make_exception_ptr(std::runtime_error("EIO"))));
    // Both overloads must give the same text. The nested "EIO" cause would show up here if the
    // whole chain were printed.
    for (const Case& c : cases) {
        EXPECT_EQ(code_run::stage_failure_text(c.stage, failure), c.text);
        EXPECT_EQ(code_run::stage_failure_text(c.stage, "disk gone"), c.text);
    }
    // An exception that is not the project's Error contributes its what() text.
    EXPECT_EQ(code_run::stage_failure_text(RunStage::Execute, std::make_exception_ptr(std::runtime_error("boom"))),
              "Execution failed: boom");
    // A thrown int carries no message, so a fixed phrase stands in for it.
    EXPECT_EQ(code_run::stage_failure_text(RunStage::Compile, std::make_exception_ptr(42)),
              "Compilation failed: unknown error");
}

// A reason may or may not end in a full stop. "HTTP 404" gains one, while "Network error." keeps
// its own, so the joined sentence has a single stop either way.
TEST(RunFailure, ToolchainTextsKeepOneFullStop) {
    EXPECT_EQ(code_run::download_failure_text("gcc", "Network error."),
              "gcc compiler could not be downloaded: Network error. Please check your internet connection and try "
              "again.");
    EXPECT_EQ(code_run::download_failure_text("node", "HTTP 404"),
              "node compiler could not be downloaded: HTTP 404. Please check your internet connection and try again.");
    // Only one stop is the installer's own.
    EXPECT_EQ(code_run::download_failure_text("php", "Stopped..."),
              "php compiler could not be downloaded: Stopped... Please check your internet connection and try again.");
    EXPECT_EQ(code_run::verification_failure_text("java"),
              "java compiler download completed but verification failed. Please try again.");
}

}  // namespace
