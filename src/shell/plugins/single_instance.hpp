#pragma once
// Single-instance start: the first instance listens on a Unix socket in the
// user's runtime folder; a later launch of the same user hands its argument
// list and working folder over that socket and ends. Both sides check that
// the peer runs as the same user.
//
//   auto claim = SingleInstance::claim(single_instance_socket(env, "app.velquor.desk"), {args, cwd});
//   if (claim.role() == SingleInstance::Role::Secondary) return 0;
//   watch(claim.listen_fd(), [&] {
//       if (auto peer = claim.accept_peer())      // never blocks
//           on_pool([peer] { if (auto launch = SingleInstance::read_launch(*peer, stop)) ... });
//   });
#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "runtime/cancel_token.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    // Hands `launch` to the instance listening at socket_path and answers
    // Secondary; when none answers, listens there and answers Primary.
    // Throws velquor::Error when it can do neither (or the listener runs as
    // another user).
    static SingleInstance claim(const std::filesystem::path& socket_path, const SecondLaunch& launch);

    // The listener a restart passed on through its exec, at socket_path.
    // (Inline: the window module calls it, and the program need not.)
    static SingleInstance adopt(UniqueFd listener, const std::filesystem::path& socket_path) {
        ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
        return SingleInstance(Role::Primary, std::move(listener), socket_path);
    }

    SingleInstance(SingleInstance&&) noexcept = default;
    SingleInstance& operator=(SingleInstance&&) noexcept = default;
    ~SingleInstance();  // the primary removes its socket

    Role role() const noexcept { return role_; }
    // Primary: the listener, to be passed on through a restart's exec; the
    // socket stays in place, so a launch meanwhile waits for the restarted
    // instance instead of opening a window of its own. -1 otherwise.
    int pass_on() && noexcept {
        if (role_ != Role::Primary) return -1;
        role_ = Role::Secondary;  // nothing to remove when it goes
        return listener_.release();
    }
    // Primary: readable when a later launch is waiting.
    int listen_fd() const noexcept { return listener_.get(); }
    // Primary: takes one waiting launch; nothing when none is waiting, the
    // peer is another user, or what it sent cannot be read. Waits for the
    // peer's message; the event loop uses accept_peer and read_launch.
    std::optional<SecondLaunch> accept();
    // Primary: the connection of a waiting launch of this user, at once.
    std::optional<UniqueFd> accept_peer();
    // Reads a peer's launch (at most a couple of seconds, less when `stop`
    // is cancelled) and answers it; nothing when it cannot be read.
    static std::optional<SecondLaunch> read_launch(const UniqueFd& peer, const runtime::CancelToken& stop);

private:
    SingleInstance(Role role, UniqueFd listener, std::filesystem::path path);

    Role role_;
    UniqueFd listener_;
    std::filesystem::path path_;
};

// "<runtime folder>/<identifier>.sock": $XDG_RUNTIME_DIR when it names an
// absolute folder, else this user's private temp folder (made if missing).
// Throws velquor::Error when that fixed name in the shared temp folder is
// not this user's own folder (anyone may take it first); the window then
// starts without the hand-over.
std::filesystem::path single_instance_socket(const platform::EnvLookup& env, std::string_view identifier);

}  // namespace velquor::shell::plugins
