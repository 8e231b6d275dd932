#pragma once
// A cancellation flag shared between the one who cancels and the work that
// watches it. Copies share one state. Callbacks registered before or after
// cancel() run exactly once; a callback registered after cancellation runs at
// once on the registering thread.
//
//   CancelToken token;
//   auto id = token.on_cancel([&] { curl_abort = true; });
//   ...
//   token.unregister(id);   // after this returns, the callback neither runs
//                           // nor is still running on another thread
//
// To await a token inside a coroutine see runtime/cancelled.hpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velquor::runtime {

class CancelToken {
public:
    using Callback = std::function<void()>;
    using Registration = std::uint64_t;

    CancelToken();

    void cancel() const;
    bool is_cancelled() const noexcept;

    // Runs cb when the token is cancelled. Returns a handle for unregister().
    Registration on_cancel(Callback cb) const;
    // Removes a callback that has not run yet; a no-op otherwise. If the
    // callback is running on another thread right now, waits until it has
    // returned, so whatever it touches may be freed afterwards.
    void unregister(Registration id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velquor::runtime
