#pragma once
// Passes one token's cancellation on to another while it lives, so a job
// can watch one token that any of several sources raise.
//
//   CancelToken stop;
//   CancelLink by_exit(exit_token, stop), by_user(download_flag, stop);
//   client.send(request, handlers, stop);
#include "runtime/cancel_token.hpp"

namespace velquor::runtime {

class CancelLink {
public:
    CancelLink(const CancelToken& from, const CancelToken& to)
        : from_(from), id_(from.on_cancel([to] { to.cancel(); })) {}
    ~CancelLink() { from_.unregister(id_); }
    CancelLink(const CancelLink&) = delete;
    CancelLink& operator=(const CancelLink&) = delete;

private:
    CancelToken from_;
    CancelToken::Registration id_;
};

}  // namespace velquor::runtime
