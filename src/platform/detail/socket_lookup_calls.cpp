#include "platform/detail/socket_lookup_calls.hpp"

#include <atomic>

namespace velquor::platform::detail {
namespace {

const SocketLookupCalls kSystemSocketCalls{};
std::atomic<const SocketLookupCalls*> g_socket_calls{&kSystemSocketCalls};

}  // namespace

const SocketLookupCalls& socket_lookup_calls() noexcept { return *g_socket_calls.load(std::memory_order_acquire); }

// Each set of calls stays for the life of the process (a few per test
// run): a look-up on another thread may still hold the one it read.
ScopedSocketLookupCalls::ScopedSocketLookupCalls(const SocketLookupCalls& calls)
    : previous_(g_socket_calls.exchange(new SocketLookupCalls(calls), std::memory_order_acq_rel)) {}

ScopedSocketLookupCalls::~ScopedSocketLookupCalls() { g_socket_calls.store(previous_, std::memory_order_release); }

}  // namespace velquor::platform::detail
