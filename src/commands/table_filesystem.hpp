/*
 * Declares the rows of the file commands, with the application handle ahead of the arguments as
 * the bodies in filesystem.cpp take it.
 */
#pragma once
// File commands: all asynchronous.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto filesystem() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    // file_exists has no app() entry because its body takes the path alone; adding one would break
    // the match.
    return std::to_array<CommandDecl>({
        {"write_text_file", Async, {app(), text("path"), text("contents")}},
        {"read_text_file", Async, {app(), text("path")}},
        {"delete_file", Async, {app(), text("path")}},
        {"create_directory", Async, {app(), text("path")}},
        {"list_directory", Async, {app(), text("path")}},
        {"file_exists", Async, {text("path")}},
    });
}

}  // namespace velquor::commands::tables
