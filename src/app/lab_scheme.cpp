/*
 * Moves each lab request into a runtime task, which awaits the blocking server and then calls the
 * responder with its answer, or with a 500 if the call threw.
 */
#include "app/lab_scheme.hpp"

#include "modules/offline_labs/lab_file_server.hpp"
#include "runtime/runtime.hpp"

namespace velquor::app {

ipc::SchemeResponse lab_service_unavailable() { return ipc::SchemeResponse{503, {}, {}}; }

ipc::SchemeResponse serve_lab_scheme(const shell::AppHandle& app, const ipc::SchemeRequest& request) {
    return serve_with_labs<offline_labs::OfflineLabs>(app, request, offline_labs::serve_lab_file);
}

void lab_scheme_handler(const shell::AppHandle& app, ipc::SchemeRequest request, ipc::SchemeResponder respond,
                        LabRequestServer serve) {
    runtime::Runtime& rt = app.runtime();
    // The task may still run after this function returns, so it owns its handle, request,
    // responder and server; the runtime alone is borrowed and must outlive it.
    rt.spawn([&rt, app, request = std::move(request), respond = std::move(respond),
              serve = std::move(serve)]() mutable -> runtime::Task<> {
        ipc::SchemeResponse response;
        try {
            response = co_await rt.spawn_blocking([&] { return serve(app, request); });
        } catch (...) {
            // The file server answers every request itself; should it throw,
            // the frame still gets an answer.
            response = ipc::SchemeResponse{500, {}, {}};
        }
        respond(std::move(response));
    });
}

}  // namespace velquor::app
