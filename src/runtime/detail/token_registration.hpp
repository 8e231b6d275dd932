#pragma once
#include "runtime/cancel_token.hpp"

namespace velquor::runtime::detail {

// Unregisters a cancel callback on every way out of a scope, also when a
// task's frame is destroyed at shutdown.
struct TokenRegistration {
    explicit TokenRegistration(const CancelToken& t) : token(t) {}
    TokenRegistration(const TokenRegistration&) = delete;
    TokenRegistration& operator=(const TokenRegistration&) = delete;
    ~TokenRegistration() { token.unregister(id); }

    const CancelToken& token;
    CancelToken::Registration id = 0;
};

}  // namespace velquor::runtime::detail
