#pragma once
// The system calls through which loopback_listener.cpp learns who holds a
// socket: the kernel's socket diagnostics (a netlink socket, one request,
// its answer) and the socket tables under /proc/net. The system's own
// calls unless a test puts others in place, to play a kernel without the
// diagnostics module, a sandbox that refuses that netlink family, or an
// answer that carries an error in its last message.
//
//   ScopedSocketLookupCalls refused({.socket = [](int, int, int) { errno = EACCES; return -1; }});
//   ... every look-up of this process now finds the diagnostics closed ...
#include <sys/socket.h>
#include <sys/types.h>

#include <filesystem>

#include "platform/proc_file.hpp"

namespace velquor::platform::detail {

struct SocketLookupCalls {
    int (*socket)(int domain, int type, int protocol) = ::socket;
    ssize_t (*sendto)(int fd, const void* bytes, size_t size, int flags, const sockaddr* to,
                      socklen_t to_size) = ::sendto;
    ssize_t (*recv)(int fd, void* buffer, size_t size, int flags) = ::recv;
    WholeFile (*read_table)(const std::filesystem::path& path) = read_proc_file;
};

// The calls in use now.
const SocketLookupCalls& socket_lookup_calls() noexcept;

// Puts `calls` in place for every thread of the process until it goes out
// of scope, then the ones before it again (tests only).
class ScopedSocketLookupCalls {
public:
    explicit ScopedSocketLookupCalls(const SocketLookupCalls& calls);
    ~ScopedSocketLookupCalls();
    ScopedSocketLookupCalls(const ScopedSocketLookupCalls&) = delete;
    ScopedSocketLookupCalls& operator=(const ScopedSocketLookupCalls&) = delete;

private:
    const SocketLookupCalls* previous_;
};

}  // namespace velquor::platform::detail
