// AI commands: catalogue, models, model server and chat.
#include <memory>

#include "commands/families.hpp"
#include "modules/ai_chat/chat_job.hpp"
#include "modules/ai_server/server_control_of.hpp"
#include "modules/ai_runtime/catalogue_commands.hpp"
#include "modules/ai_runtime/model_commands.hpp"
#include "modules/ai_server/ai_server.hpp"
#include "modules/ai_server/server_start.hpp"

namespace velquor::commands {
namespace {

// The state is held for the whole call.
runtime::Task<types::ai::AiServerStatus> status_of(std::shared_ptr<ai_server::AiServer> server) {
    // server_status takes a reference, and the by-value pointer lives in this coroutine's frame,
    // so the server stays alive until the awaited call is done.
    types::ai::AiServerStatus status = co_await ai_server::server_status(*server);
    co_return status;
}

// A coroutine for the same reason as status_of: mark_activity gets only a reference, and this
// frame owns the server while it is awaited.
runtime::Task<void> keep_alive(std::shared_ptr<ai_server::AiServer> server) { co_await ai_server::mark_activity(*server); }

}  // namespace

// The handlers capture nothing and work only on their parameters. Those that return a Task are not
// coroutines themselves, so their parameters are gone once the Task is handed back; that is why
// they move owning pointers and strings into the function they call.
void register_ai_commands(shell::Dispatcher& d) {
    using ai_runtime::AiRuntime;
    d.add("ai_model_info", [](std::shared_ptr<AiRuntime> ai_runtime) -> runtime::Task<types::ai::AiModelStatus> {
        return ai_runtime::model_info(std::move(ai_runtime));
    });
    // Here and in ai_capability the callee gets a plain reference, and the handler's pointer
    // covers just the call itself. Work that continued after the return would need the shared
    // pointer.
    d.add("ai_model_cancel", [](std::shared_ptr<AiRuntime> ai_runtime) { ai_runtime::model_cancel(*ai_runtime); });
    d.add("ai_capability", [](std::shared_ptr<AiRuntime> ai_runtime) { return ai_runtime::capability(*ai_runtime); });

    using ai_server::AiServer;
    using types::ai::AiServerStatus;
    d.add("ai_server_ensure",
          [](std::optional<bool> explicit_start, std::shared_ptr<AiServer> server) -> runtime::Task<AiServerStatus> {
              // A missing explicit_start counts as false.
              return ai_server::ensure_server_ready(std::move(server), explicit_start.value_or(false));
          });
    d.add("ai_status", [](std::shared_ptr<AiServer> server) -> runtime::Task<AiServerStatus> {
        // Goes through status_of because server_status(*server) called directly would leave its
        // Task with a reference but no owner.
        return status_of(std::move(server));
    });
    d.add("ai_keep_alive", [](std::shared_ptr<AiServer> server) -> runtime::Task<void> {
        return keep_alive(std::move(server));
    });

    d.add("ai_models_list",
          [](std::shared_ptr<AiRuntime> ai_runtime, std::shared_ptr<AiServer> server) -> runtime::Task<types::ai::AiModelList> {
              // The model functions get the server as the result of server_control, not as the
              // AiServer itself; removing, downloading and selecting a model pass it the same way.
              return ai_runtime::models_list(std::move(ai_runtime), ai_server::server_control(std::move(server)));
          });
    d.add("ai_model_remove", [](std::string model_id, std::shared_ptr<AiRuntime> ai_runtime,
                                std::shared_ptr<AiServer> server) -> runtime::Task<void> {
        return ai_runtime::model_remove(std::move(ai_runtime), ai_server::server_control(std::move(server)), std::move(model_id));
    });
    d.add("ai_model_download",
          [](std::uint64_t accepted_bytes, std::optional<std::string> model_id, std::shared_ptr<AiRuntime> ai_runtime,
             std::shared_ptr<AiServer> server) -> runtime::Task<types::ai::AiModelStatus> {
              // A missing model_id is passed on as it is: the choice of a model is left to
              // model_download.
              return ai_runtime::model_download(std::move(ai_runtime), ai_server::server_control(std::move(server)),
                                                accepted_bytes, std::move(model_id));
          });
    d.add("ai_model_select", [](std::string model_id, std::shared_ptr<AiRuntime> ai_runtime,
                                std::shared_ptr<AiServer> server) -> runtime::Task<AiServerStatus> {
        return ai_runtime::model_select(std::move(ai_runtime), ai_server::server_control(std::move(server)), std::move(model_id));
    });
    d.add("ai_chat", [](types::ai::ChatRequest request, std::shared_ptr<AiServer> server) -> runtime::Task<void> {
        // The request is moved along with the server, since the chat Task outlives this handler's
        // parameters.
        return ai_chat::ai_chat(std::move(server), std::move(request));
    });
    d.add("ai_cancel", [](std::string request_id, std::shared_ptr<AiServer> server) -> runtime::Task<void> {
        return ai_chat::ai_cancel(std::move(server), std::move(request_id));
    });
}

}  // namespace velquor::commands
