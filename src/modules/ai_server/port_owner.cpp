/*
 * Matches loopback sockets against a process id and turns the platform's answer into a decision:
 * wait once more, let a connection carry its request, or tell which port a server bound. A launch
 * first learns the port, then checks its listener; later each new connection gets its own check,
 * because the listener's owner says nothing about a connection opened afterwards. Nothing is
 * remembered between calls, so each answer is only as fresh as its last look.
 */
#include "modules/ai_server/port_owner.hpp"

#include <vector>

#include "modules/ai_server/ai_server.hpp"
#include "runtime/sleep.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_server {

runtime::Task<platform::ListenerOwner> settled_port_owner(std::uint16_t port, pid_t pid,
                                                          std::chrono::milliseconds settle) {
    // Two looks at most. With a settle of 250 ms, a stranger seen at look 0 is looked at again 250
    // ms later, and look 1 is final whatever it finds; the other answers return without a wait.
    for (int look = 0;; ++look) {
        const platform::ListenerOwner owner = platform::loopback_listener_owner(port, pid);
        if (owner == platform::ListenerOwner::CannotTell) {
            log::warn(kLogTarget, "[ai] could not tell who listens on port {}: the socket diagnostics and "
                      "the socket tables cannot be read", port);
        }
        if (owner != platform::ListenerOwner::Other || look == 1) co_return owner;
        // A grace for the other process to let go of its socket: its own
        // doing, in real time.
        co_await runtime::sleep(settle);
    }
}

net::PeerCheck server_peer_check(pid_t pid) {
    return [pid](const net::ConnectionEnds& ends) {
        // The far end's port goes first, since the owner wanted is that of the server's side of
        // the connection, not of ours.
        switch (platform::loopback_connection_owner(ends.peer_port, ends.local_port, pid)) {
            case platform::ListenerOwner::Process:
                return net::PeerVerdict::Accept;
            case platform::ListenerOwner::Nobody:
                // Gone as it opened: the server's own doing, not a stranger's.
                log::info(kLogTarget, "[ai] the connection to port {} closed before anything was sent", ends.peer_port);
                return net::PeerVerdict::Closed;
            case platform::ListenerOwner::CannotTell:
                // Nobody was seen there: not a stranger, nor a loss of the server.
                log::warn(kLogTarget, "[ai] could not tell who holds the connection to port {}; nothing sent",
                          ends.peer_port);
                // Thrown because no verdict fits: Refuse would report a stranger and Closed a lost
                // server.
                throw ConnectionUnchecked();
            case platform::ListenerOwner::Other:
                break;
        }
        log::warn(kLogTarget, "[ai] the connection to port {} is another program's, not the runtime's; nothing sent",
                  ends.peer_port);
        return net::PeerVerdict::Refuse;
    };
}

std::optional<std::uint16_t> own_loopback_port(pid_t pid) {
    const std::optional<std::vector<std::uint16_t>> ports = platform::loopback_ports_of(pid);
    if (!ports) {
        log::warn(kLogTarget, "[ai] could not tell which port the runtime listens on: the socket diagnostics "
                  "and the socket tables cannot be read");
        return std::nullopt;
    }
    // An empty list gives 0, which wait_healthy() takes as "look again", while nullopt ends its
    // wait; of several ports the first listed is used.
    return ports->empty() ? std::uint16_t{0} : ports->front();
}

}  // namespace velquor::ai_server
