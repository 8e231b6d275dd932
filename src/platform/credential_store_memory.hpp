#pragma once
// An in-memory credential store for tests. Entries live in a map; a read or
// write outcome can be forced (failure text, or "no entry" for reads) to
// play the roads a real store can take. Thread-safe.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace velquor::platform {

class MemoryCredentialStore final : public CredentialStore {
public:
    CredentialRead read(std::string_view service, std::string_view user) override;
    CredentialWrite write(std::string_view service, std::string_view user,
                          std::span<const std::uint8_t> secret) override;

    // Every later read fails with this text (reads never reach the map).
    void fail_reads(std::string text);
    // Every later write fails with this text and stores nothing.
    void fail_writes(std::string text);
    // Back to plain map behaviour.
    void heal();

    // Places an entry directly, bypassing forced write failures.
    void put(std::string_view service, std::string_view user, std::span<const std::uint8_t> secret);
    // The entry's secret, if there is one.
    std::optional<SecretBytes> peek(std::string_view service, std::string_view user) const;

    std::size_t read_count() const;
    std::size_t write_count() const;  // attempted writes, failed ones included

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    std::map<Key, SecretBytes> entries_;
    std::optional<std::string> read_failure_;
    std::optional<std::string> write_failure_;
    std::size_t reads_ = 0;
    std::size_t writes_ = 0;
};

}  // namespace velquor::platform
