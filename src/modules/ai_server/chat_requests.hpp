#pragma once
// The chat questions that can be cancelled by id, each under the id its
// request gave. Every operation takes the one lock for a few statements and
// is safe from any thread; no lock of another class is taken under it.
//
//   std::shared_ptr<ActiveRequest> previous = requests.add("r1", question);
//   requests.cancel("r1");                       // an unknown id changes nothing
//   requests.forget("r1", question, previous);   // the id goes back to what it had
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "modules/ai_server/active_request.hpp"

namespace velquor::ai_server {

class ChatRequests {
public:
    // Puts `request` under `id`; returns the request that was there before
    // (null when none), which the caller may give back with forget().
    std::shared_ptr<ActiveRequest> add(const std::string& id, std::shared_ptr<ActiveRequest> request);

    // Takes `mine` out of `id`, putting `previous` back when given. Nothing
    // changes when another request has been put under the id since.
    void forget(std::string_view id, const std::shared_ptr<ActiveRequest>& mine,
                std::shared_ptr<ActiveRequest> previous = nullptr);

    // Cancels the request under `id`; an unknown id changes nothing. The
    // request stays registered until its job forgets it.
    void cancel(std::string_view id);
    void cancel_all();

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ActiveRequest>, std::less<>> requests_;
};

}  // namespace velquor::ai_server
