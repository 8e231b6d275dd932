/*
 * Builds the messages a learner sees when a batch run fails, by joining fixed wording to a cause.
 * The exception overload reduces the failure to its outermost message and passes it to the text
 * overload, so both give the same format.
 */
#include "modules/code_run/run_failure.hpp"

#include "util/outermost_message.hpp"

namespace velquor::code_run {
namespace {

// Each prefix ends in a colon and a space, so the cause can follow directly. There is no default
// case, which lets the compiler warn when a new stage has no prefix; the final return covers
// values outside the enum.
std::string_view prefix_of(RunStage stage) {
    switch (stage) {
        case RunStage::StoreSetUp: return "Failed to initialize compilers: ";
        case RunStage::ProgressEvent: return "Failed to emit event: ";
        case RunStage::ScratchSetUp: return "Failed to initialize filesystem: ";
        case RunStage::SourceWrite: return "Failed to write source file: ";
        case RunStage::Compile: return "Compilation failed: ";
        case RunStage::Execute: return "Execution failed: ";
    }
    return "";
}

}  // namespace

std::string stage_failure_text(RunStage stage, std::string_view cause) {
    std::string text(prefix_of(stage));
    text += cause;
    return text;
}

std::string stage_failure_text(RunStage stage, std::exception_ptr failure) {
    return stage_failure_text(stage, outermost_message(failure));
}

std::string download_failure_text(std::string_view folder_word, std::string_view installer_text) {
    // Only one full stop is cut, since the next sentence brings its own: "Network error." and
    // "Network error" give the same text.
    if (installer_text.ends_with('.')) installer_text.remove_suffix(1);
    std::string text(folder_word);
    text += " compiler could not be downloaded: ";
    text += installer_text;
    text += ". Please check your internet connection and try again.";
    return text;
}

std::string verification_failure_text(std::string_view folder_word) {
    return std::string(folder_word) + " compiler download completed but verification failed. Please try again.";
}

}  // namespace velquor::code_run
