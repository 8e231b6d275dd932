#pragma once
// Speech commands: all asynchronous; arguments first, then the AI states,
// so a bad argument is reported before a missing state.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto speech() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    return std::to_array<CommandDecl>({
        {"speech_status", Async, {state("runtime")}},
        {"speech_download", Async, {state("runtime")}},
        {"speech_remove", Async, {state("runtime")}},
        {"speech_face_file", Async, {text("which"), state("runtime")}},
        {"speech_transcribe", Async, {text("wav"), state("runtime"), state("speech")}},
    });
}

}  // namespace velquor::commands::tables
