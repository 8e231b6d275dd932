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
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "platform/proc_file.hpp"
#include "util/dir_stream.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {
namespace {

constexpr std::string_view kListenState = "0A";

std::string_view text_of(const ByteBuffer& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool hex_u32(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// The tables print each 32-bit word of an address as the host reads its
// bytes, so the words are copied back as they are.
bool address_takes_loopback(std::string_view hex, bool ipv6) {
    if (!ipv6) {
        std::uint32_t word = 0;
        if (hex.size() != 8 || !hex_u32(hex, word)) return false;
        unsigned char bytes[4];
        std::copy_n(reinterpret_cast<const unsigned char*>(&word), 4, bytes);
        const bool loopback = bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
        return loopback || word == 0;
    }
    if (hex.size() != 32) return false;
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        if (!hex_u32(hex.substr(static_cast<std::size_t>(i) * 8, 8), word)) return false;
        std::copy_n(reinterpret_cast<const unsigned char*>(&word), 4, bytes + i * 4);
    }
    const bool zero_prefix = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; });
    if (!zero_prefix) return false;
    const bool all_zero = std::all_of(bytes + 10, bytes + 16, [](unsigned char b) { return b == 0; });
    if (all_zero) return true;  // "::"
    if (bytes[10] != 0xff || bytes[11] != 0xff) return false;
    const bool v4_any = bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0;
    const bool v4_loopback = bytes[12] == 127 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 1;
    return v4_any || v4_loopback;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Calls `row` with the fields of each line of a socket table but the first
// (which names the columns): sl local_address rem_address st tx:rx tr:when
// retrnsmt uid timeout inode ...; only lines with all of those.
template <typename Row>
void for_each_row(std::string_view table, Row row) {
    std::size_t pos = table.find('\n');
    while (pos != std::string_view::npos && pos < table.size()) {
        const std::size_t start = pos + 1;
        pos = table.find('\n', start);
        const std::vector<std::string_view> f =
            fields_of(table.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (f.size() >= 10) row(f);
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
    for_each_row(table, [&](const std::vector<std::string_view>& f) {
        std::uint32_t port = 0;
        std::uint64_t inode = 0;
        if (f[3] == kListenState && loopback_port(f[1], ipv6, port) && decimal_u64(f[9], inode))
            out.push_back({static_cast<std::uint16_t>(port), inode});
    });
    return out;
}

// The inodes of the IPv6 listeners set to take IPv6 connections only (any
// user may bind "::" so beside our child's 127.0.0.1): the socket
// diagnostics tell, /proc/net/tcp6 does not. Nothing when they cannot be read.
std::optional<std::vector<std::uint64_t>> v6_only_listener_inodes() {
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET6;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return std::nullopt;
    std::vector<std::uint64_t> out;
    alignas(nlmsghdr) char buffer[32768];  // the most one message of a dump holds
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return out;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            auto* socket = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
            // A listener's record always carries the flag.
            int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto* a = reinterpret_cast<rtattr*>(socket + 1); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
                if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1 &&
                    *static_cast<const std::uint8_t*>(RTA_DATA(a)) != 0)
                    out.push_back(socket->idiag_inode);
            }
        }
    }
}

// The listeners of both tables; tcp6 is optional. Without the socket
// diagnostics every "::" listener counts, as it may take IPv4 too.
std::vector<Listener> all_loopback_listeners() {
    const WholeFile tcp = read_proc_file("/proc/net/tcp");
    if (tcp.error != 0) throw_os_error(tcp.error);
    std::vector<Listener> listeners = loopback_listeners(text_of(tcp.bytes), false);
    if (const WholeFile tcp6 = read_proc_file("/proc/net/tcp6"); tcp6.error == 0) {
        const std::vector<Listener> v6 = loopback_listeners(text_of(tcp6.bytes), true);
        const std::vector<std::uint64_t> v6_only =
            v6.empty() ? std::vector<std::uint64_t>() : v6_only_listener_inodes().value_or(std::vector<std::uint64_t>());
        for (const Listener& l : v6)
            if (l.inode == 0 || std::find(v6_only.begin(), v6_only.end(), l.inode) == v6_only.end())
                listeners.push_back(l);
    }
    return listeners;
}

constexpr std::string_view kEstablishedState = "01";

// The inode of the server's end of one loopback connection, from a table:
// the established row bound to server_port whose peer is client_port. 0
// while no process has accepted it yet.
std::optional<std::uint64_t> server_end_in(std::string_view table, std::uint16_t server_port,
                                           std::uint16_t client_port, bool ipv6) {
    std::optional<std::uint64_t> found;
    for_each_row(table, [&](const std::vector<std::string_view>& f) {
        std::uint32_t local = 0, remote = 0;
        std::uint64_t inode = 0;
        if (!found && f[3] == kEstablishedState && loopback_port(f[1], ipv6, local) && local == server_port &&
            loopback_port(f[2], ipv6, remote) && remote == client_port && decimal_u64(f[9], inode))
            found = inode;
    });
    return found;
}

}  // namespace

std::vector<std::uint64_t> loopback_listener_inodes(std::string_view table, std::uint16_t port, bool ipv6) {
    std::vector<std::uint64_t> out;
    for (const Listener& l : loopback_listeners(table, ipv6))
        if (l.port == port) out.push_back(l.inode);
    return out;
}

std::vector<std::uint16_t> loopback_ports_of(pid_t pid) {
    const std::vector<Listener> listeners = all_loopback_listeners();
    const std::vector<std::uint64_t> own = socket_inodes_of(pid);
    std::vector<std::uint16_t> out;
    for (const Listener& l : listeners) {
        if (l.inode == 0 || std::find(own.begin(), own.end(), l.inode) == own.end()) continue;
        if (std::find(out.begin(), out.end(), l.port) == out.end()) out.push_back(l.port);
    }
    std::sort(out.begin(), out.end());
    return out;
}

ListenerOwner loopback_listener_owner(std::uint16_t port, pid_t pid) {
    std::vector<std::uint64_t> listeners;
    for (const Listener& l : all_loopback_listeners())
        if (l.port == port) listeners.push_back(l.inode);
    if (listeners.empty()) return ListenerOwner::Nobody;
    const std::vector<std::uint64_t> own = socket_inodes_of(pid);
    for (std::uint64_t inode : listeners) {
        // Inode 0 is a socket being set up or torn down: nobody's to vouch for.
        if (inode == 0 || std::find(own.begin(), own.end(), inode) == own.end()) return ListenerOwner::Other;
    }
    return ListenerOwner::Process;
}

ListenerOwner loopback_connection_owner(std::uint16_t server_port, std::uint16_t client_port, pid_t pid) {
    const WholeFile tcp = read_proc_file("/proc/net/tcp");
    if (tcp.error != 0) throw Error(os_error_text(tcp.error));
    std::optional<std::uint64_t> end = server_end_in(text_of(tcp.bytes), server_port, client_port, false);
    if (!end) {
        if (const WholeFile tcp6 = read_proc_file("/proc/net/tcp6"); tcp6.error == 0)
            end = server_end_in(text_of(tcp6.bytes), server_port, client_port, true);
    }
    if (!end) return ListenerOwner::Nobody;
    // Still in a listener's queue: it goes to whoever accepts there.
    if (*end == 0) return loopback_listener_owner(server_port, pid);
    const std::vector<std::uint64_t> own = socket_inodes_of(pid);
    return std::find(own.begin(), own.end(), *end) != own.end() ? ListenerOwner::Process : ListenerOwner::Other;
}

}  // namespace velquor::platform
