#pragma once
// The offline PDF command: asynchronous, the application handle before its
// arguments.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto pdf() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    return std::to_array<CommandDecl>({
        {"generate_pdf_offline", Async, {app(), text("html"), optional_text("filePath")}},
    });
}

}  // namespace velquor::commands::tables
