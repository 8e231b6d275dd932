#include "platform/loopback_listener.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "platform/detail/socket_lookup_calls.hpp"
#include "platform/proc_file.hpp"
#include "util/dir_stream.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {
namespace {

constexpr std::string_view kListenState = "0A";
// A connection the listener has seen only the first packet of (the
// kernel's TCP_NEW_SYN_RECV, which its headers do not name).
constexpr std::uint8_t kNewSynReceived = 12;

std::string_view text_of(const ByteBuffer& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool hex_u32(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// An address (4 or 16 bytes, in network order) through which a connection
// to 127.0.0.1 can arrive: 127.0.0.1 or every address, as IPv4 or as
// IPv4-mapped IPv6, and IPv6's "::".
bool bytes_take_loopback(const unsigned char* bytes, bool ipv6) {
    if (!ipv6) {
        const bool loopback = bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
        const bool any = bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
        return loopback || any;
    }
    const bool zero_prefix = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; });
    if (!zero_prefix) return false;
    const bool all_zero = std::all_of(bytes + 10, bytes + 16, [](unsigned char b) { return b == 0; });
    if (all_zero) return true;  // "::"
    if (bytes[10] != 0xff || bytes[11] != 0xff) return false;
    return bytes_take_loopback(bytes + 12, false);
}

// The tables print each 32-bit word of an address as the host reads its
// bytes, so the words are copied back as they are.
bool address_takes_loopback(std::string_view hex, bool ipv6) {
    const std::size_t words = ipv6 ? 4 : 1;
    if (hex.size() != words * 8) return false;
    unsigned char bytes[16];
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word = 0;
        if (!hex_u32(hex.substr(i * 8, 8), word)) return false;
        std::copy_n(reinterpret_cast<const unsigned char*>(&word), 4, bytes + i * 4);
    }
    return bytes_take_loopback(bytes, ipv6);
}

// The columns of a socket table that are read here: sl local_address
// rem_address st tx:rx tr:when retrnsmt uid timeout inode.
constexpr std::size_t kRowFields = 10;
using Row = std::array<std::string_view, kRowFields>;

// The first kRowFields fields of a line; false when it has fewer. Nothing
// is allocated: a busy machine's table has tens of thousands of rows.
bool fields_of(std::string_view line, Row& out) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < kRowFields; ++n) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i == start) return false;
        out[n] = line.substr(start, i - start);
    }
    return true;
}

// Calls `row` with the fields of each line of a socket table but the first
// (which names the columns); only lines with all of those.
template <typename Each>
void for_each_row(std::string_view table, Each each) {
    Row f;
    std::size_t pos = table.find('\n');
    while (pos != std::string_view::npos && pos < table.size()) {
        const std::size_t start = pos + 1;
        pos = table.find('\n', start);
        if (fields_of(table.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start), f))
            each(f);
    }
}

// An address field "ADDR:PORT" that can take (or come from) loopback, and its port.
bool loopback_port(std::string_view address, bool ipv6, std::uint32_t& port) {
    const std::size_t colon = address.find(':');
    return colon != std::string_view::npos && hex_u32(address.substr(colon + 1), port) && port <= 0xFFFF &&
           address_takes_loopback(address.substr(0, colon), ipv6);
}

bool decimal_u64(std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The inodes of the sockets that /proc/<pid>/fd lists.
std::vector<std::uint64_t> socket_inodes_of(pid_t pid) {
    std::vector<std::uint64_t> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    const DirStream d(::opendir(dir.c_str()));
    if (!d) return out;  // gone or not ours to look at: it holds nothing we can see
    while (dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        char target[64];
        const std::string link = dir + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string_view t(target, static_cast<std::size_t>(n));
        if (!t.starts_with("socket:[") || !t.ends_with("]")) continue;
        std::uint64_t inode = 0;
        const std::string_view digits = t.substr(8, t.size() - 9);
        if (decimal_u64(digits, inode)) out.push_back(inode);
    }
    return out;
}

}  // namespace

namespace {

struct Listener {
    std::uint16_t port;
    std::uint64_t inode;
};

// Every listener of a table that can take a connection to 127.0.0.1.
std::vector<Listener> loopback_listeners(std::string_view table, bool ipv6) {
    std::vector<Listener> out;
    for_each_row(table, [&](const Row& f) {
        std::uint32_t port = 0;
        std::uint64_t inode = 0;
        if (f[3] == kListenState && loopback_port(f[1], ipv6, port) && decimal_u64(f[9], inode))
            out.push_back({static_cast<std::uint16_t>(port), inode});
    });
    return out;
}

// One question to the kernel's socket diagnostics: calls `each` with every
// socket record of the answer. 0 when answered, else the errno of why not:
// the door could not be used, or the kernel put an error in the answer's
// last message. An exact look-up (`dump` false) of a socket that does not
// exist answers ENOENT, and so does a kernel without a handler for the
// family or the protocol: diagnostics_answer() tells the two apart.
template <typename Each>
int ask_sock_diag(const inet_diag_req_v2& request, bool dump, Each each) {
    const detail::SocketLookupCalls calls = detail::socket_lookup_calls();
    const UniqueFd fd(calls.socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return errno != 0 ? errno : EIO;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    ask.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (calls.sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return errno != 0 ? errno : EIO;
    alignas(nlmsghdr) char buffer[32768];  // the most one message of a dump holds
    for (;;) {
        const ssize_t n = calls.recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != 0 ? errno : EIO;
        if (n == 0) return EIO;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                // A dump that failed part way ends with its error here: what
                // came before it is not the whole answer.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(int))) return 0;
                int error = 0;
                std::memcpy(&error, NLMSG_DATA(h), sizeof error);
                return error < 0 ? -error : 0;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EIO;
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                return error;  // 0: an acknowledgement, the end of the answer
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)), h);
        }
        if (!dump) return 0;  // an exact look-up answers in one message
    }
}

// Whether a diagnostics record of an IPv6 socket says it takes IPv6 only
// (a listener's record always carries the flag).
bool v6_only_record(const inet_diag_msg& socket, const nlmsghdr* h) {
    int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof socket));
    const auto* a = reinterpret_cast<const rtattr*>(&socket + 1);
    for (; RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
        if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1)
            return *static_cast<const std::uint8_t*>(RTA_DATA(a)) != 0;
    }
    return false;
}

// Every listener that can take a connection to 127.0.0.1, from the socket
// diagnostics: only listening sockets are walked, so the cost does not grow
// with the connections anyone holds. Nothing when the door cannot be used.
std::optional<std::vector<Listener>> diag_loopback_listeners() {
    std::vector<Listener> out;
    for (const bool ipv6 : {false, true}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = ipv6 ? AF_INET6 : AF_INET;
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1u << TCP_LISTEN;
        const int error = ask_sock_diag(request, true, [&](const inet_diag_msg& socket, const nlmsghdr* h) {
            if (socket.idiag_state != TCP_LISTEN) return;
            if (ipv6 && v6_only_record(socket, h)) return;
            unsigned char bytes[16];
            std::memcpy(bytes, socket.id.idiag_src, sizeof bytes);
            if (!bytes_take_loopback(bytes, ipv6)) return;
            out.push_back({ntohs(socket.id.idiag_sport), socket.idiag_inode});
        });
        // A system without IPv6 has no such family to ask about.
        if (error == 0 || (ipv6 && (error == EAFNOSUPPORT || error == ENOENT))) continue;
        return std::nullopt;
    }
    return out;
}

// The inodes of the IPv6 listeners set to take IPv6 connections only (any
// user may bind "::" so beside our child's 127.0.0.1): the socket
// diagnostics tell, /proc/net/tcp6 does not. Nothing when they cannot be read.
std::optional<std::vector<std::uint64_t>> v6_only_listener_inodes() {
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << TCP_LISTEN;
    std::vector<std::uint64_t> out;
    const int error = ask_sock_diag(request, true, [&](const inet_diag_msg& socket, const nlmsghdr* h) {
        if (v6_only_record(socket, h)) out.push_back(socket.idiag_inode);
    });
    if (error != 0) return std::nullopt;
    return out;
}

// The listeners of both tables, when the socket diagnostics cannot be
// used; tcp6 is optional. Without them every "::" listener counts, as it
// may take IPv4 too. Nothing when /proc/net/tcp cannot be read.
std::optional<std::vector<Listener>> table_loopback_listeners() {
    const detail::SocketLookupCalls calls = detail::socket_lookup_calls();
    const WholeFile tcp = calls.read_table("/proc/net/tcp");
    if (tcp.error != 0) return std::nullopt;
    std::vector<Listener> listeners = loopback_listeners(text_of(tcp.bytes), false);
    if (const WholeFile tcp6 = calls.read_table("/proc/net/tcp6"); tcp6.error == 0) {
        const std::vector<Listener> v6 = loopback_listeners(text_of(tcp6.bytes), true);
        const std::vector<std::uint64_t> v6_only =
            v6.empty() ? std::vector<std::uint64_t>() : v6_only_listener_inodes().value_or(std::vector<std::uint64_t>());
        for (const Listener& l : v6)
            if (l.inode == 0 || std::find(v6_only.begin(), v6_only.end(), l.inode) == v6_only.end())
                listeners.push_back(l);
    }
    return listeners;
}

// Nothing when neither the diagnostics nor the tables can be read.
std::optional<std::vector<Listener>> all_loopback_listeners() {
    if (std::optional<std::vector<Listener>> listeners = diag_loopback_listeners()) return listeners;
    return table_loopback_listeners();
}

// Where the server's end of one loopback connection stands.
struct ServerEnd {
    enum { Gone, Queued, Held } state = Gone;
    std::uint64_t inode = 0;  // Held only
};

// Whether the diagnostics answer for TCP at all: a dump of the listening
// sockets (which a kernel without the handler refuses, ENOENT too).
bool diagnostics_answer() {
    inet_diag_req_v2 request{};
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << TCP_LISTEN;
    return ask_sock_diag(request, true, [](const inet_diag_msg&, const nlmsghdr*) {}) == 0;
}

// The server's end of the connection 127.0.0.1:client_port ->
// 127.0.0.1:server_port, looked up by that address pair alone through the
// socket diagnostics; nothing when they cannot be asked.
std::optional<ServerEnd> diag_server_end(std::uint16_t server_port, std::uint16_t client_port) {
    inet_diag_req_v2 request{};
    // The IPv4 look-up finds an IPv6 socket's IPv4-mapped connection too.
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(server_port);
    request.id.idiag_dport = htons(client_port);
    request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    ServerEnd end;
    const int error = ask_sock_diag(request, false, [&](const inet_diag_msg& socket, const nlmsghdr*) {
        // Without such a connection the kernel answers with the port's
        // listener, whose state is none of these.
        if (socket.idiag_state == TCP_SYN_RECV || socket.idiag_state == kNewSynReceived) {
            end.state = ServerEnd::Queued;
        } else if (socket.idiag_state == TCP_ESTABLISHED) {
            // Inode 0: still in a listener's queue, nobody's file yet.
            end.state = socket.idiag_inode == 0 ? ServerEnd::Queued : ServerEnd::Held;
            end.inode = socket.idiag_inode;
        }
    });
    if (error == 0) return end;
    // No such socket, nor a listener on the port, when the kernel has a
    // handler to ask; without one nothing was looked at.
    if (error == ENOENT && diagnostics_answer()) return ServerEnd{};
    return std::nullopt;
}

constexpr std::string_view kEstablishedState = "01";
constexpr std::string_view kSynReceivedState = "03";  // request sockets show so too

// What one look tells about one connection: where its server end stands
// and, when the socket tables told it, the listeners of the table the
// connection was found in that can take loopback connections on its port.
// A connection waits in a listener of its own family (an IPv4 listener's
// in tcp, a dual-stack one's in tcp6), so those are all that can accept a
// queued one; the diagnostics leave them to be asked for.
struct ConnectionLook {
    ServerEnd end;
    std::optional<std::vector<std::uint64_t>> listeners;
};

// The port of an address field "ADDR:PORT", without judging the address.
bool port_field(std::string_view address, std::uint32_t& port) {
    const std::size_t colon = address.find(':');
    return colon != std::string_view::npos && hex_u32(address.substr(colon + 1), port) && port <= 0xFFFF;
}

// The connection 127.0.0.1:client_port -> 127.0.0.1:server_port from the
// text of a socket table, in one walk over its rows: the row whose local
// end is loopback:server_port and whose remote end is loopback:client_port,
// and the listeners on server_port.
ConnectionLook table_connection(std::string_view table, bool ipv6, std::uint16_t server_port,
                                std::uint16_t client_port) {
    ConnectionLook look{.end = {}, .listeners = std::vector<std::uint64_t>()};
    for_each_row(table, [&](const Row& f) {
        std::uint32_t local = 0;
        std::uint64_t inode = 0;
        // The port first: most rows are about other ports.
        if (!port_field(f[1], local) || local != server_port || !loopback_port(f[1], ipv6, local) ||
            !decimal_u64(f[9], inode))
            return;
        if (f[3] == kListenState) {
            look.listeners->push_back(inode);
            return;
        }
        std::uint32_t remote = 0;
        if (look.end.state != ServerEnd::Gone || !loopback_port(f[2], ipv6, remote) || remote != client_port) return;
        if (f[3] == kSynReceivedState) {
            look.end.state = ServerEnd::Queued;
        } else if (f[3] == kEstablishedState) {
            look.end.state = inode == 0 ? ServerEnd::Queued : ServerEnd::Held;
            look.end.inode = inode;
        }
    });
    return look;
}

// From /proc/net/tcp and tcp6 when the diagnostics cannot be asked, each
// read at most once (a busy machine's tables are megabytes): tcp6 only when
// the connection is not in tcp (a dual-stack listener's connection is in
// tcp6). Nothing when tcp cannot be read.
std::optional<ConnectionLook> tables_connection(std::uint16_t server_port, std::uint16_t client_port) {
    const detail::SocketLookupCalls calls = detail::socket_lookup_calls();
    const WholeFile tcp = calls.read_table("/proc/net/tcp");
    if (tcp.error != 0) return std::nullopt;
    ConnectionLook look = table_connection(text_of(tcp.bytes), false, server_port, client_port);
    if (look.end.state != ServerEnd::Gone) return look;
    const WholeFile tcp6 = calls.read_table("/proc/net/tcp6");
    if (tcp6.error != 0) return look;
    return table_connection(text_of(tcp6.bytes), true, server_port, client_port);
}

std::optional<ConnectionLook> connection_look(std::uint16_t server_port, std::uint16_t client_port) {
    if (std::optional<ServerEnd> end = diag_server_end(server_port, client_port)) return ConnectionLook{*end, {}};
    return tables_connection(server_port, client_port);
}

bool holds(const std::vector<std::uint64_t>& inodes, std::uint64_t inode) {
    return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
}

// Whose the listeners of one port (their inodes) are: `pid`'s only when
// every one is among its sockets.
ListenerOwner owner_of_listeners(const std::vector<std::uint64_t>& listeners, pid_t pid) {
    if (listeners.empty()) return ListenerOwner::Nobody;
    const std::vector<std::uint64_t> own = socket_inodes_of(pid);
    for (std::uint64_t inode : listeners) {
        // Inode 0 is a socket being set up or torn down: nobody's to vouch for.
        if (inode == 0 || !holds(own, inode)) return ListenerOwner::Other;
    }
    return ListenerOwner::Process;
}

}  // namespace

std::vector<std::uint64_t> loopback_listener_inodes(std::string_view table, std::uint16_t port, bool ipv6) {
    std::vector<std::uint64_t> out;
    for (const Listener& l : loopback_listeners(table, ipv6))
        if (l.port == port) out.push_back(l.inode);
    return out;
}

std::optional<std::vector<std::uint16_t>> loopback_ports_of(pid_t pid) {
    const std::optional<std::vector<Listener>> listeners = all_loopback_listeners();
    if (!listeners) return std::nullopt;
    const std::vector<std::uint64_t> own = socket_inodes_of(pid);
    std::vector<std::uint16_t> out;
    for (const Listener& l : *listeners) {
        if (l.inode == 0 || !holds(own, l.inode)) continue;
        if (std::find(out.begin(), out.end(), l.port) == out.end()) out.push_back(l.port);
    }
    std::sort(out.begin(), out.end());
    return out;
}

ListenerOwner loopback_listener_owner(std::uint16_t port, pid_t pid) {
    const std::optional<std::vector<Listener>> all = all_loopback_listeners();
    if (!all) return ListenerOwner::CannotTell;
    std::vector<std::uint64_t> listeners;
    for (const Listener& l : *all)
        if (l.port == port) listeners.push_back(l.inode);
    return owner_of_listeners(listeners, pid);
}

ListenerOwner loopback_connection_owner(std::uint16_t server_port, std::uint16_t client_port, pid_t pid) {
    // Still in a listener's queue: it goes to whoever accepts there.
    auto queued_owner = [&](const ConnectionLook& look) {
        return look.listeners ? owner_of_listeners(*look.listeners, pid) : loopback_listener_owner(server_port, pid);
    };
    const std::optional<ConnectionLook> look = connection_look(server_port, client_port);
    if (!look) return ListenerOwner::CannotTell;
    if (look->end.state == ServerEnd::Gone) return ListenerOwner::Nobody;
    if (look->end.state == ServerEnd::Queued) return queued_owner(*look);
    if (holds(socket_inodes_of(pid), look->end.inode)) return ListenerOwner::Process;
    // Not among its sockets: someone else's, unless the process let go of
    // it between the two looks (a server closing a connection it just
    // accepted), which leaves it no longer held by that inode.
    const std::optional<ConnectionLook> again = connection_look(server_port, client_port);
    if (!again) return ListenerOwner::CannotTell;
    if (again->end.state == ServerEnd::Held && again->end.inode == look->end.inode) return ListenerOwner::Other;
    if (again->end.state == ServerEnd::Gone) return ListenerOwner::Nobody;
    if (again->end.state == ServerEnd::Queued) return queued_owner(*again);
    return holds(socket_inodes_of(pid), again->end.inode) ? ListenerOwner::Process : ListenerOwner::Other;
}

}  // namespace velquor::platform
