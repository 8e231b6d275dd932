#pragma once
// One chat question's cancel. A single token is the whole record: the
// question's waits await it and its HTTP requests watch it, so a cancel
// made before the question starts, while it streams or after it ended is
// seen the same way by every part of the job.
//
//   auto question = std::make_shared<ActiveRequest>();
//   stream_completion(link, question->token(), ...);
//   question->cancel();                     // from any thread, any number of times
//   if (question->cancelled()) ...;
#include "runtime/cancel_token.hpp"

namespace velquor::ai_server {

class ActiveRequest {
public:
    // Raises the token: its callbacks run, then its waiters wake.
    void cancel() const { token_.cancel(); }
    bool cancelled() const noexcept { return token_.is_cancelled(); }
    const runtime::CancelToken& token() const noexcept { return token_; }

private:
    runtime::CancelToken token_;
};

}  // namespace velquor::ai_server
