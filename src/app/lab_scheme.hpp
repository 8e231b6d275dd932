#pragma once
// The lab URI scheme: each request is served on the blocking pool by the
// offline labs' file server, so the main thread never waits on reading or
// decryption. While the labs state is missing every request gets 503 with
// an empty body.
#include <functional>
#include <memory>

#include "shell/app_handle.hpp"
#include "ipc/uri_scheme.hpp"

namespace velquor::app {

inline constexpr const char* kLabScheme = "mivolab";

using LabRequestServer = std::function<ipc::SchemeResponse(const shell::AppHandle&, const ipc::SchemeRequest&)>;

// The blocking half: the labs state answers the request's method and path
// (query left off, "/" when there is none), unchanged.
ipc::SchemeResponse serve_lab_scheme(const shell::AppHandle& app, const ipc::SchemeRequest& request);

// Called on the main thread; starts `serve` on the blocking pool and returns
// at once. The answer reaches `respond` from the pool's side.
void lab_scheme_handler(const shell::AppHandle& app, ipc::SchemeRequest request, ipc::SchemeResponder respond,
                        LabRequestServer serve = serve_lab_scheme);

ipc::SchemeResponse lab_service_unavailable();

// serve(labs, method, path) with the registered Labs state, or 503.
template <typename Labs, typename Serve>
ipc::SchemeResponse serve_with_labs(const shell::AppHandle& app, const ipc::SchemeRequest& request, Serve serve) {
    std::shared_ptr<Labs> labs = app.state<Labs>();
    if (!labs) return lab_service_unavailable();
    return serve(*labs, request.method, ipc::scheme_request_path(request.uri));
}

}  // namespace velquor::app
