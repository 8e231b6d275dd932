#pragma once
// Who listens on a loopback TCP port: nobody, one given process, or someone
// else. A child told to listen on a port can be beaten to it by any local
// user; this tells our child's listener from a stranger's before anything
// secret is sent there.
//
//   switch (loopback_listener_owner(port, child.pid())) {
//       case ListenerOwner::Process: ...;     // every listener is the child's own socket
//       case ListenerOwner::Other: ...;       // someone else can take the connection
//       case ListenerOwner::Nobody: ...;      // not bound yet
//       case ListenerOwner::CannotTell: ...;  // the system would not say
//   }
//
// Every listening socket through which a connection to 127.0.0.1:port can
// arrive counts: IPv4 127.0.0.1 and 0.0.0.0, and IPv6 "::" (unless the
// socket takes IPv6 only) and the IPv4-mapped 127.0.0.1 and 0.0.0.0. Each
// one's inode must be among the sockets that /proc/<pid>/fd lists
// ("socket:[inode]"). The sockets come from the kernel's socket
// diagnostics (only the sockets asked about are walked), or from
// /proc/net/tcp and tcp6 where those cannot be asked (a kernel without the
// module, a sandbox that refuses that netlink family, an answer cut short
// by an error). The check does not depend on who owns the socket: both
// show every user's sockets of this network namespace. CannotTell only
// when neither can be read (tcp6 is optional: a system without IPv6 has
// none); nothing here throws for it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velquor::platform {

enum class ListenerOwner {
    Nobody,      // no socket there: no listener on the port, the connection's far end gone
    Process,     // the given process's own socket
    Other,       // another process's
    CannotTell,  // neither the diagnostics nor the socket tables could be read
};

ListenerOwner loopback_listener_owner(std::uint16_t port, pid_t pid);

// Who holds the far end of one established loopback connection, named by
// its two ports: Process when it is one of `pid`'s own sockets, or, while no
// process has accepted it yet, when every listener on server_port is `pid`'s
// (loopback_listener_owner); Other when it is anyone else's; Nobody when that
// end is gone (or closing), the process having let go of it included. The
// one socket a request is about to be written to, so a stranger who took
// the port after an earlier look is caught. It is looked up by its address
// pair through the socket diagnostics, so the cost does not grow with the
// sockets others hold; only where they cannot be asked are the socket
// tables read instead, once: tcp, and tcp6 only when the connection is not
// in tcp, with the end and the listeners taken from that one read. A far
// end found not `pid`'s is looked at once more (it may have just let go).
ListenerOwner loopback_connection_owner(std::uint16_t server_port, std::uint16_t client_port, pid_t pid);

// The loopback ports on which `pid` listens through its own sockets (bound
// to 127.0.0.1 or to every address), lowest first: how the port of a child
// told to take any free one ("--port 0") is learned, so no port is known to
// anyone before the child holds it. Empty while it listens on none, or when
// its descriptors cannot be looked at; nothing when the sockets cannot be
// read at all (CannotTell above).
std::optional<std::vector<std::uint16_t>> loopback_ports_of(pid_t pid);

// The inodes of the listeners that can take a connection to 127.0.0.1:port,
// from the text of /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (true).
std::vector<std::uint64_t> loopback_listener_inodes(std::string_view table, std::uint16_t port, bool ipv6);

}  // namespace velquor::platform
