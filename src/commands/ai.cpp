// AI commands: catalogue, models, model server and chat.
#include <memory>

#include "commands/families.hpp"
#include "modules/ai_runtime/catalogue_commands.hpp"
#include "modules/ai_runtime/model_commands.hpp"

namespace velquor::commands {

void register_ai_commands(shell::Dispatcher& d) {
    using ai_runtime::AiRuntime;
    d.add("ai_model_info", [](std::shared_ptr<AiRuntime> rt) -> runtime::Task<types::ai::AiModelStatus> {
        return ai_runtime::model_info(std::move(rt));
    });
    d.add("ai_model_cancel", [](std::shared_ptr<AiRuntime> rt) { ai_runtime::model_cancel(*rt); });
    d.add("ai_capability", [](std::shared_ptr<AiRuntime> rt) { return ai_runtime::capability(*rt); });
}

}  // namespace velquor::commands
