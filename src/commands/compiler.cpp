// Code runs, interactive processes and toolchain commands.
#include <memory>
#include <optional>
#include <string>

#include "commands/families.hpp"
#include "modules/bundled_compilers/compiler_commands.hpp"
#include "modules/code_run/log_target.hpp"
#include "modules/code_run/process_input.hpp"
#include "modules/code_run/run_code.hpp"
#include "modules/code_run/run_code_interactive.hpp"
#include "modules/process_manager/process_manager.hpp"
#include "util/log/log.hpp"
#include "modules/offline_code_run/offline_code_run.hpp"

namespace velquor::commands {

// Registers the bodies that run code, drive interactive processes and manage toolchains. Each body
// takes its parameters in the order of its row in table_compiler.hpp and hands the work to a
// module, often in a different argument order. An interactive run, its input and its termination
// are tied together by the session id and the one ProcessManager state, so all three bodies must
// be given the same manager. Some bodies are coroutines that await a module's task and turn its
// result into JSON; others return the module's result as it comes.
void register_compiler_commands(shell::Dispatcher& d) {
    d.add("run_code", [](std::string language, std::string code, std::optional<std::string> input,
                         shell::AppHandle app) -> runtime::Task<json::Value> {
        // The command takes the application handle last, but run_code wants it first. All four
        // values are moved, so the task is given its own copies.
        auto running = code_run::run_code(std::move(app), std::move(language), std::move(code), std::move(input));
        languages::ExecutionResult result = co_await std::move(running);
        co_return code_run::run_code_result(result);
    });
    using process_manager::ProcessManager;
    d.add("run_code_interactive",
          [](std::string language, std::string code, std::string session_id, std::optional<bool> source_maps,
             shell::AppHandle app, std::shared_ptr<ProcessManager> manager) {
              // Not a coroutine: the parameters end when this lambda returns, so they are moved
              // into the call and not lent to it. An absent source_maps is passed on empty, which
              // stays distinct from false.
              return code_run::run_code_interactive(std::move(app), std::move(language), std::move(code),
                                                    std::move(session_id), source_maps, std::move(manager));
          });
    d.add("send_process_input",
          [](std::string session_id, std::string input, std::shared_ptr<ProcessManager> manager) {
              return code_run::send_process_input(std::move(manager), std::move(session_id), std::move(input));
          });
    d.add("terminate_process",
          [](std::string session_id, std::shared_ptr<ProcessManager> manager) -> runtime::Task<void> {
              // Logged before the next line moves session_id away; after that move the string no
              // longer holds the id, which is why the closing log line does not name it.
              log::info(code_run::kLogTarget, "[terminate_process] Terminating session: {}", session_id);
              auto ending = manager->terminate_process(std::move(session_id));
              // If this await throws, the success line below is skipped and the exception goes on
              // to the caller of the command.
              co_await std::move(ending);
              log::info(code_run::kLogTarget, "[terminate_process] Process terminated successfully");
          });
    d.add("offline_code_run",
          [](std::string language, std::string source, shell::AppHandle app) -> runtime::Task<json::Value> {
              auto running = offline_code_run::offline_code_run(std::move(app), std::move(language), std::move(source));
              offline_code_run::OfflineRunResult result = co_await std::move(running);
              co_return offline_code_run::to_json(result);
          });

    // toolchains
    d.add("get_available_languages",
          []() -> runtime::Task<json::Value> { co_return bundled_compilers::get_available_languages(); });
    d.add("check_compiler", [](std::string language, shell::AppHandle app) -> runtime::Task<json::Value> {
        // The check runs to its end inside this coroutine; app and language can be passed without
        // moving because both live in its frame until then.
        co_return json::Value(bundled_compilers::check_compiler(app, language));
    });
    d.add("get_compiler_path", [](std::string language, shell::AppHandle app) -> runtime::Task<json::Value> {
        co_return bundled_compilers::get_compiler_path(app, language);
    });
    d.add("install_compiler", [](std::string language, shell::AppHandle app) -> runtime::Task<json::Value> {
        auto installing = bundled_compilers::install_compiler(std::move(app), std::move(language));
        co_await std::move(installing);
        // An installation has no result of its own, so success answers JSON null; a failure leaves
        // through the await above as an exception.
        co_return json::Value(nullptr);
    });
}

}  // namespace velquor::commands
