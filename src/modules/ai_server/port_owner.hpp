#pragma once
// Whether the listener on a model server's port, and the far end of each
// connection to it, is that server's own: the checks before anything
// carrying the key or a learner's text is sent.
//
//   request.check_peer = server_peer_check(child.pid());     // server_request() sets it
//   auto owner = co_await settled_port_owner(port, child.pid(), 250ms);
//   if (owner == platform::ListenerOwner::CannotTell) ...;   // the sockets cannot be read
//   if (owner == platform::ListenerOwner::Other) ...;        // a stranger holds the port
//   std::optional<std::uint16_t> port = own_loopback_port(child.pid());  // 0: none yet
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_request.hpp"
#include "platform/loopback_listener.hpp"
#include "runtime/task.hpp"
#include "util/error.hpp"

namespace velquor::ai_server {

// Who listens on 127.0.0.1:port; CannotTell is logged. A child on its way
// out lets go of its descriptors a moment before its listener is gone, so
// "Other" is answered only when a stranger is still there after `settle`.
runtime::Task<platform::ListenerOwner> settled_port_owner(std::uint16_t port, pid_t pid,
                                                          std::chrono::milliseconds settle);

// The check a request to the server process `pid` goes out with: each new
// connection's far end must be that process's own socket (one that died
// since the last look may have left its port to another program). Another
// owner refuses it (logged), so the request fails with
// net::HttpErrorKind::PeerRefused with nothing sent; a far end already gone
// is the server's own loss (net::PeerVerdict::Closed); when the owner
// cannot be told, the request fails with ConnectionUnchecked
// (kConnectionUnchecked), nothing sent: neither a stranger nor a lost server.
// Neither the diagnostics nor the socket tables could be read, which a
// moment later seldom mends, so the text says what can.
inline constexpr std::string_view kConnectionUnchecked =
    "The assistant's connection could not be checked, so nothing was sent: this system does not let the app "
    "see which program listens on the assistant's port. Restart the app; if it happens again, ask whoever "
    "looks after this computer to let the app read /proc/net/tcp.";
class ConnectionUnchecked : public Error {
public:
    ConnectionUnchecked() : Error(std::string(kConnectionUnchecked)) {}
};
net::PeerCheck server_peer_check(pid_t pid);

// The loopback port `pid` listens on through a socket of its own (a server
// told "--port 0" binds one itself): 0 while it holds none yet, nothing
// when that cannot be told (logged).
std::optional<std::uint16_t> own_loopback_port(pid_t pid);

}  // namespace velquor::ai_server
