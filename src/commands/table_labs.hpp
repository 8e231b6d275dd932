#pragma once
// Lab commands. Their states are taken before their arguments (app before
// labs).
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto labs() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Sync = CommandMode::Sync;
    constexpr auto Async = CommandMode::Async;
    return std::to_array<CommandDecl>({
        {"offline_lab_list", Sync, {state("labs")}},
        {"offline_lab_remove", Sync, {state("labs"), signed_int("labId")}},
        {"offline_lab_download", Async, {app(), state("labs"), record("package", "LabPackage")}},
    });
}

}  // namespace velquor::commands::tables
