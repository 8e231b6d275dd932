#pragma once
// The learner's words for a failed batch run, by the stage that failed.
// Each text is a stage's own prefix followed by the cause's outermost
// message, without its causes:
//
//   stage_failure_text(RunStage::Compile, failure)   // "Compilation failed: <compiler output>"
//   download_failure_text("gcc", "Network error.")    // "gcc compiler could not be downloaded: Network error. Please ..."
#include <exception>
#include <string>
#include <string_view>

namespace velquor::code_run {

enum class RunStage {
    StoreSetUp,     // "Failed to initialize compilers: "
    ProgressEvent,  // "Failed to emit event: "
    ScratchSetUp,   // "Failed to initialize filesystem: "
    SourceWrite,    // "Failed to write source file: "
    Compile,        // "Compilation failed: "
    Execute,        // "Execution failed: "
};

std::string stage_failure_text(RunStage stage, std::string_view cause);
// The same with a caught failure's outermost message as the cause.
std::string stage_failure_text(RunStage stage, std::exception_ptr failure);

// A failed toolchain installation; the installer's own full stop at the
// end of its text is not doubled.
std::string download_failure_text(std::string_view folder_word, std::string_view installer_text);
// An installation that succeeded but left the toolchain not ready.
std::string verification_failure_text(std::string_view folder_word);

}  // namespace velquor::code_run
