/*
 * Describes the terminal commands at compile time: each entry gives a name, a mode and its
 * parameters, in the order in which the handlers added by register_terminal_commands() take them,
 * with the `ptyManager` state last.
 */
#pragma once
// Terminal commands: all asynchronous.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto terminal() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    return std::to_array<CommandDecl>({
        {"create_terminal_session", Async, {state("ptyManager")}},
        {"write_to_terminal", Async, {text("sessionId"), text("data"), state("ptyManager")}},
        {"terminate_terminal", Async, {text("sessionId"), state("ptyManager")}},
        {"list_terminal_sessions", Async, {state("ptyManager")}},
    });
}

}  // namespace velquor::commands::tables
