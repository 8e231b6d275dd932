#pragma once
#include "runtime/cancel_token.hpp"

namespace velquor::runtime::detail {

// Unregisters a cancel callback on every way out of a scope, also when a
// task's frame is destroyed at shutdown.
struct TokenRegistration {
    const CancelToken& token;
    CancelToken::Registration id = 0;
    ~TokenRegistration() { token.unregister(id); }
};

}  // namespace velquor::runtime::detail
