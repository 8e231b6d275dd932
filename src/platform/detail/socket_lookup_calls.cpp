#include "platform/detail/socket_lookup_calls.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace velquor::platform::detail {
namespace {

const SocketLookupCalls kSystemSocketCalls{};
std::atomic<const SocketLookupCalls*> g_socket_calls{&kSystemSocketCalls};

// Each set of calls put in place stays for the life of the process (a few
// per test run): a look-up on another thread may still hold the one it read.
const SocketLookupCalls* kept(const SocketLookupCalls& calls) {
    static std::mutex mutex;
    static auto* all = new std::deque<SocketLookupCalls>();
    std::lock_guard lock(mutex);
    return &all->emplace_back(calls);
}

}  // namespace

const SocketLookupCalls& socket_lookup_calls() noexcept { return *g_socket_calls.load(std::memory_order_acquire); }

ScopedSocketLookupCalls::ScopedSocketLookupCalls(const SocketLookupCalls& calls)
    : previous_(g_socket_calls.exchange(kept(calls), std::memory_order_acq_rel)) {}

ScopedSocketLookupCalls::~ScopedSocketLookupCalls() { g_socket_calls.store(previous_, std::memory_order_release); }

}  // namespace velquor::platform::detail
