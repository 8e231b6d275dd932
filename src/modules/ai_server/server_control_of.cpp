/*
 * Wraps the status, stop and ensure operations of one shared server in callbacks, so that their
 * holder needs no AiServer of its own.
 */
#include "modules/ai_server/server_control_of.hpp"

#include "modules/ai_server/server_start.hpp"
#include "modules/ai_server/server_stop.hpp"

namespace velquor::ai_server {

ai_runtime::ServerControl server_control(std::shared_ptr<AiServer> server) {
    using types::ai::AiServerStatus;
    ai_runtime::ServerControl c;
    // Each callback shares ownership of the server, but a coroutine lambda reads its captures from
    // the lambda object, so the ServerControl must outlive the tasks it hands out.
    c.status = [server]() -> runtime::Task<AiServerStatus> { co_return co_await server_status(*server); };
    c.stop = [server](std::string reason) -> runtime::Task<void> {
        co_await stop_model_server(server, std::move(reason));
    };
    c.ensure = [server](bool explicit_start) -> runtime::Task<AiServerStatus> {
        co_return co_await ensure_server_ready(server, explicit_start);
    };
    return c;
}

}  // namespace velquor::ai_server
