/*
 * Decides by means of a socket file whether this process is the primary instance, and carries a
 * later launch's arguments to it. claim tries to connect first; only when nobody listens does it
 * clear the name, bind and listen. The launch travels as one line of JSON, answered with "ok". On
 * the primary, accept_peer takes the connection without waiting and read_launch does the part that
 * may wait, so an event loop can leave the second to another thread.
 */
#include "shell/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/app_folders.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::plugins {
namespace {


// Checked in read_line only after a chunk brought no line end, so the buffer can pass this limit
// by up to one 4096-byte chunk before the peer is dropped.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Longer than kMessageWaitMs, so a primary that needs its whole message wait can still answer in
// time.
constexpr int kReplyWaitMs = 5000;
constexpr int kMessageWaitMs = 2000;

// Reads errno itself, so call it directly after the system call that failed; another call in
// between could replace the cause.
[[noreturn]] void fail(const std::string& what) {
    throw Error(what, os_error_cause(errno));
}

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // The terminating zero must fit too, hence >= and the copy of size + 1 bytes. With Linux's
    // 108-byte sun_path the longest path accepted is 107 bytes.
    if (s.size() >= sizeof addr.sun_path) throw Error("the single-instance socket path is too long: " + s);
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

UniqueFd new_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) fail("could not make the single-instance socket");
    return fd;
}

// Asks the kernel for the peer's user id, so the answer does not depend on anything the peer
// sends. A failed query counts as another user.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits up to `ms` for fd to become readable (or writable).
bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int rc;
    do rc = ::poll(&p, 1, ms);
    while (rc < 0 && errno == EINTR);
    // Also true when poll reports only a hang-up or an error; the recv that follows tells these
    // apart from data.
    return rc > 0;
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that has gone away an ordinary error; without it the SIGPIPE
        // would by default end this process. One send may take only part of the bytes, so the loop
        // goes on from `done`.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to the first line end within the time limit; a cancel of `stop`
// is seen within a tick.
std::optional<std::string> read_line(int fd, int ms, const runtime::CancelToken* stop = nullptr) {
    constexpr long kTickMs = 100;
    std::string line;
    // One deadline covers the whole line, so a peer sending a byte at a time cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stop && stop->is_cancelled()) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Waiting in ticks lets the loop look at `stop` again: a silent peer with a 2000 ms limit
        // is polled about 20 times, 100 ms each.
        if (!wait_for(fd, POLLIN, static_cast<int>(std::min<long>(left.count(), kTickMs)))) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed before sending a line end; the partial line is discarded.
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
        if (line.size() > kMaxMessageBytes) return std::nullopt;
    }
}

// read_line cuts at the first line feed, so the JSON text must contain no raw one and the closing
// "\n" must stay.
std::string launch_message(const SecondLaunch& launch) {
    json::Array args;
    for (const auto& a : launch.args) args.emplace_back(a);
    json::Object o;
    o.insert_or_assign("args", json::Value(std::move(args)));
    o.insert_or_assign("cwd", launch.cwd);
    return json::write(json::Value(std::move(o))) + "\n";
}

// All or nothing: a missing key, a wrong type or a single argument that is not a string rejects
// the whole launch. Parse errors become nullopt too, so bad input from a peer does not throw into
// the primary.
std::optional<SecondLaunch> parse_launch(const std::string& line) {
    try {
        json::Value v = json::parse(line);
        SecondLaunch launch;
        const json::Value* args = v.find("args");
        const json::Value* cwd = v.find("cwd");
        if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
        for (const auto& a : args->as_array()) {
            if (!a.is_string()) return std::nullopt;
            launch.args.push_back(a.as_string());
        }
        launch.cwd = cwd->as_string();
        return launch;
    } catch (...) {
        return std::nullopt;
    }
}

enum class Handover { Done, NobodyThere };

Handover hand_over(const std::filesystem::path& path, const SecondLaunch& launch) {
    UniqueFd fd = new_socket();
    sockaddr_un addr = address_of(path);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // ECONNREFUSED means the socket file exists without a listener, ENOENT that there is no
        // file. Both let claim go on to listen; any other error ends the claim.
        if (errno == ECONNREFUSED || errno == ENOENT) return Handover::NobodyThere;
        fail("could not reach the running instance");
    }
    // Checked before sending, so the arguments and working folder do not reach another user's
    // process.
    if (!same_user(fd.get())) throw Error("the single-instance socket " + path.string() + " belongs to another user");
    if (!send_all(fd.get(), launch_message(launch))) fail("could not reach the running instance");
    // The running instance answers once it has taken the launch; without an
    // answer it is stuck, and this launch is still not to open a window.
    (void)read_line(fd.get(), kReplyWaitMs);
    return Handover::Done;
}

// A socket file nobody listens on is left from a run that ended abruptly.
void remove_stale(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link fails the socket test below instead of
    // being followed.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        throw Error("cannot use " + path.string() + " as the single-instance socket: something else is there");
    ::unlink(path.c_str());
}

std::optional<UniqueFd> try_listen(const std::filesystem::path& path) {
    UniqueFd fd = new_socket();
    sockaddr_un addr = address_of(path);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // bind does not replace an existing file. Here that means someone took the name after
        // remove_stale, so claim gets another round instead of an error.
        if (errno == EADDRINUSE) return std::nullopt;
        fail("could not listen on the single-instance socket " + path.string());
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) fail("could not listen on the single-instance socket " + path.string());
    // accept() is only called when the loop saw the socket readable, and a
    // peer that gave up in between must not block it.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

SingleInstance::SingleInstance(Role role, UniqueFd listener, std::filesystem::path path)
    : role_(role), listener_(std::move(listener)), path_(std::move(path)) {}

SingleInstance::~SingleInstance() {
    // A Secondary holds the same path, but the file belongs to the running instance, so the role
    // must be tested before unlinking.
    if (role_ == Role::Primary && listener_) ::unlink(path_.c_str());
}

SingleInstance SingleInstance::claim(const std::filesystem::path& path, const SecondLaunch& launch) {
    // Two rounds: a stale socket is removed after the first, and a rival
    // that binds between our look and our bind is found in the second.
    for (int round = 0; round < 2; ++round) {
        // The hand-over has to come first, since remove_stale would otherwise take away a live
        // instance's socket. For a leftover file, connect is refused, the file is removed and the
        // bind succeeds, all in one round; the second round is reached only when try_listen found
        // the name taken.
        if (hand_over(path, launch) == Handover::Done) return SingleInstance(Role::Secondary, UniqueFd(), path);
        remove_stale(path);
        if (auto fd = try_listen(path)) return SingleInstance(Role::Primary, std::move(*fd), path);
    }
    throw Error("could not claim the single-instance socket " + path.string());
}

std::optional<SecondLaunch> SingleInstance::accept() {
    auto peer = accept_peer();
    if (!peer) return std::nullopt;
    // This token is never cancelled, so the call can block for the full kMessageWaitMs.
    return read_launch(*peer, runtime::CancelToken());
}

std::optional<UniqueFd> SingleInstance::accept_peer() {
    if (role_ != Role::Primary) return std::nullopt;
    // accept4 does not pass the listener's O_NONBLOCK on to the new socket, so it is requested
    // here. read_line waits with poll and treats EAGAIN as a reason to try again.
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer || !same_user(peer.get())) return std::nullopt;
    return peer;
}

std::optional<SecondLaunch> SingleInstance::read_launch(const UniqueFd& peer, const runtime::CancelToken& stop) {
    auto line = read_line(peer.get(), kMessageWaitMs, &stop);
    if (!line) return std::nullopt;
    auto launch = parse_launch(*line);
    // Only a launch that parsed is answered. The send result is ignored because the launch is
    // valid even if its sender has stopped waiting.
    if (launch) (void)send_all(peer.get(), "ok\n");
    return launch;
}

std::filesystem::path single_instance_socket(const platform::EnvLookup& env, std::string_view identifier) {
    std::filesystem::path folder;
    if (auto runtime = platform::absolute_path_var(env, "XDG_RUNTIME_DIR"); runtime && std::filesystem::is_directory(*runtime)) {
        folder = *runtime;
    } else {
        folder = platform::private_temp_dir(env);
        platform::ensure_private_shared_dir(folder);
    }
    // The identifier becomes a file name, so programs with different identifiers do not meet. For
    // example, "/run/user/1000" and "app.velquor.desk" give
    // "/run/user/1000/app.velquor.desk.sock". The full path must still fit the limit in
    // address_of.
    return folder / (std::string(identifier) + ".sock");
}

}  // namespace velquor::shell::plugins
