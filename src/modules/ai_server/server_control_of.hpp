#pragma once
// The model server as the model commands of the AI runtime see it.
#include <memory>

#include "modules/ai_runtime/server_control.hpp"
#include "modules/ai_server/ai_server.hpp"

namespace velquor::ai_server {

ai_runtime::ServerControl server_control(std::shared_ptr<AiServer> server);

}  // namespace velquor::ai_server
