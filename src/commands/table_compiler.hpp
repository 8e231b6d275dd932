/*
 * Declares the rows for code runs, processes and toolchains, matched by name with the bodies in
 * compiler.cpp. The application handle and the process manager come after the arguments here,
 * unlike in the file and lab tables.
 */
#pragma once
// Code-run, process and toolchain commands: all asynchronous.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto compiler() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    // Order is what binds a row to its body: run_code_interactive lists language, code, sessionId,
    // sourceMaps, appHandle and processManager, and its lambda takes six parameters in just that
    // order.
    return std::to_array<CommandDecl>({
        // code runs and processes
        {"run_code", Async, {text("language"), text("code"), optional_text("input"), app("appHandle")}},
        {"run_code_interactive", Async,
         {text("language"), text("code"), text("sessionId"), optional_flag("sourceMaps"), app("appHandle"),
          state("processManager")}},
        {"send_process_input", Async, {text("sessionId"), text("input"), state("processManager")}},
        {"terminate_process", Async, {text("sessionId"), state("processManager")}},
        {"offline_code_run", Async, {text("language"), text("source"), app("appHandle")}},
        // toolchains
        {"get_available_languages", Async, {}},
        {"check_compiler", Async, {text("language"), app("appHandle")}},
        {"get_compiler_path", Async, {text("language"), app("appHandle")}},
        {"install_compiler", Async, {text("language"), app("appHandle")}},
    });
}

}  // namespace velquor::commands::tables
