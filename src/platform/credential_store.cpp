/*
 * Builds the results a credential store hands back, setting each outcome together with the secret
 * or text that belongs to it.
 */
#include "platform/credential_store.hpp"

#include <utility>

namespace velquor::platform {

CredentialRead CredentialRead::found(SecretBytes bytes) {
    CredentialRead r;
    r.outcome = Outcome::Secret;
    r.secret = std::move(bytes);
    return r;
}

// Relies on the default outcome being NoEntry; changing that default would change this result.
CredentialRead CredentialRead::missing() { return CredentialRead{}; }

CredentialRead CredentialRead::failed(std::string text) {
    CredentialRead r;
    r.outcome = Outcome::Failure;
    r.failure = std::move(text);
    return r;
}

CredentialWrite CredentialWrite::done() { return CredentialWrite{}; }

CredentialWrite CredentialWrite::failed(std::string text) {
    CredentialWrite w;
    w.ok = false;
    w.failure = std::move(text);
    return w;
}

}  // namespace velquor::platform
