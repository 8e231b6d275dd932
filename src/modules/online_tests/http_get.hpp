#pragma once
// One GET on the blocking pool with a client made for it alone, ended early
// when the app exits or the awaiting task is dropped. Failures are thrown as
// net::HttpError; a body past max_body fails as net::BodyTooLarge, as a
// fetch past its cap does.
#include <cstdint>
#include <functional>
#include <optional>

#include "net/http_client.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "util/error.hpp"

namespace velquor::online_tests {

using BodyTooLarge = net::BodyTooLarge;

// The client could not be set up (its trust roots).
class ClientSetupFailed : public Error {
public:
    using Error::Error;
};

struct GetOptions {
    net::Limits limits;
    std::optional<std::uint64_t> max_body;
    // Only the head is wanted: the body is not read.
    bool head_only = false;
    // The body of an answer outside 2xx is not read.
    bool skip_failed_body = false;
    // Told of the answer's head as it comes, before any of its body.
    std::function<void(const net::ResponseHead&)> on_head;
};

runtime::Task<net::BufferedResponse> http_get(shell::AppHandle app, net::ClientSettings client, net::Request request,
                                              GetOptions options);

}  // namespace velquor::online_tests
