/*
 * Declares the rows of the AI commands as a table built at compile time. Each row gives a
 * command's name, its mode and its parameters, and the body registered under that name must take
 * the same parameters in the same order.
 */
#pragma once
// AI commands: all asynchronous; arguments first, then the AI states, so
// a bad argument is reported before a missing state.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto ai() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    // to_array takes the length from the rows, twelve here, so adding a row needs no count changed
    // in this function; the auto return type follows it.
    return std::to_array<CommandDecl>({
        {"ai_capability", Async, {state("runtime")}},
        {"ai_models_list", Async, {state("runtime"), state("server")}},
        {"ai_model_info", Async, {state("runtime")}},
        {"ai_model_remove", Async, {text("modelId"), state("runtime"), state("server")}},
        {"ai_model_cancel", Async, {state("runtime")}},
        {"ai_chat", Async, {record("request", "ChatRequest"), state("server")}},
        {"ai_cancel", Async, {text("requestId"), state("server")}},
        {"ai_keep_alive", Async, {state("server")}},
        {"ai_status", Async, {state("server")}},
        {"ai_server_ensure", Async, {optional_flag("explicit"), state("server")}},
        {"ai_model_select", Async, {text("modelId"), state("runtime"), state("server")}},
        {"ai_model_download", Async,
         {unsigned_int("acceptedBytes"), optional_text("modelId"), state("runtime"), state("server")}},
    });
}

}  // namespace velquor::commands::tables
