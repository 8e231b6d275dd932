#pragma once
// The operating system's credential store: a secret of raw bytes kept under a
// (service, user) pair. Reading gives the secret, "no such entry", or another
// failure with a text that may be shown to the learner inside a sentence.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/secret_bytes.hpp"

namespace velquor::platform {

struct CredentialRead {
    enum class Outcome { Secret, NoEntry, Failure };

    Outcome outcome = Outcome::NoEntry;
    SecretBytes secret;    // set when outcome == Secret
    std::string failure;   // set when outcome == Failure

    static CredentialRead found(SecretBytes bytes);
    static CredentialRead missing();
    static CredentialRead failed(std::string text);
};

struct CredentialWrite {
    bool ok = true;
    std::string failure;  // set when !ok

    static CredentialWrite done();
    static CredentialWrite failed(std::string text);
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialRead read(std::string_view service, std::string_view user) = 0;
    // Creates the entry or replaces its secret.
    virtual CredentialWrite write(std::string_view service, std::string_view user,
                                  std::span<const std::uint8_t> secret) = 0;
};

// The store of this desktop session: the Secret Service on the session bus.
// Without a bus or a service every call reports a failure. Blocking.
std::shared_ptr<CredentialStore> make_system_credential_store();

}  // namespace velquor::platform
