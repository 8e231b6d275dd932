#pragma once
// What both run commands do when a language's toolchain is not ready: tell
// the front end with the run's own "checking" record, then install it
// through the toolchain store. Each command words and logs a failure as its
// own.
//
//   auto installing = install_missing_toolchain(store, Language::C, "C");
//   if (auto failed = co_await std::move(installing)) ...
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "types/code/language.hpp"

namespace velquor::code_run {

struct ToolchainInstallFailure {
    enum class Step { event, install };
    Step step;
    std::string text;  // the emitter's or the installer's display text
};

// Sends a run record {"stage","message","progress","language"} on the
// underscore event name; answers the emitter's text when it could not.
std::optional<std::string> emit_run_progress(const shell::AppHandle& app, std::string_view stage,
                                             const std::string& message, unsigned progress,
                                             const std::string& language_as_sent);

// The "checking" record, then the installation. Nothing is installed when
// the record cannot be sent. on_installing runs just before the installer
// starts.
runtime::Task<std::optional<ToolchainInstallFailure>> install_missing_toolchain(
    bundled_compilers::BundledCompilers& store, code::Language language, std::string language_as_sent,
    std::function<void()> on_installing = {});

}  // namespace velquor::code_run
