/*
 * Announces a missing toolchain to the front end and then installs it. Failures of the event or
 * the installer are returned as values that name the step, so each caller can choose its own
 * wording.
 */
#include "modules/code_run/toolchain_on_demand.hpp"

#include "modules/bundled_compilers/install_progress.hpp"
#include "shell/emit_event.hpp"
#include "util/error.hpp"
#include "util/outermost_message.hpp"

namespace velquor::code_run {
namespace {

}  // namespace

// Turns the emitter's exception into a return value; an empty result means the record was sent.
std::optional<std::string> emit_run_progress(const shell::AppHandle& app, std::string_view stage,
                                             const std::string& message, unsigned progress,
                                             const std::string& language_as_sent) {
    try {
        shell::emit_event_to_frontend(app, bundled_compilers::kProgressEvent,
                                      bundled_compilers::run_progress(stage, message, progress, language_as_sent));
    } catch (...) {
        return outermost_message(std::current_exception());
    }
    return std::nullopt;
}

// store is held by reference across the download and must outlive the task; language_as_sent is a
// copy owned by the coroutine.
runtime::Task<std::optional<ToolchainInstallFailure>> install_missing_toolchain(
    bundled_compilers::BundledCompilers& store, code::Language language, std::string language_as_sent,
    std::function<void()> on_installing) {
    using Step = ToolchainInstallFailure::Step;
    const std::string message = std::string(code::folder_word(language)) + " compiler not found, starting download...";
    if (auto failed = emit_run_progress(store.app(), "checking", message, 0, language_as_sent))
        co_return ToolchainInstallFailure{Step::event, std::move(*failed)};
    // The check is needed because calling an empty std::function throws. The hook runs outside the
    // try, so its own exception reaches the caller unchanged.
    if (on_installing) on_installing();
    std::exception_ptr failure;
    try {
        auto installing = store.download_compiler(language);
        co_await std::move(installing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return ToolchainInstallFailure{Step::install, outermost_message(failure)};
    // Says only that the installer did not throw; whether the toolchain is now ready is not
    // checked here.
    co_return std::nullopt;
}

}  // namespace velquor::code_run
