/*
 * Keeps secrets in a map keyed by service and user, with optional failure texts that, once set,
 * make reads or writes fail until healed. Each method holds the one mutex for its whole body, and
 * none calls another, which would deadlock since the mutex is not recursive. Tests can place and
 * inspect entries with put and peek, which pass by the forced failures and leave the counters
 * alone.
 */
#include "platform/credential_store_memory.hpp"

namespace velquor::platform {

CredentialRead MemoryCredentialStore::read(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    // Counted before the forced failure is looked at, so failed and missing reads count too.
    ++reads_;
    if (read_failure_) return CredentialRead::failed(*read_failure_);
    auto it = entries_.find(Key(service, user));
    if (it == entries_.end()) return CredentialRead::missing();
    return CredentialRead::found(it->second);
}

CredentialWrite MemoryCredentialStore::write(std::string_view service, std::string_view user,
                                             std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_failure_) return CredentialWrite::failed(*write_failure_);
    entries_.insert_or_assign(Key(service, user), SecretBytes(secret));
    return CredentialWrite::done();
}

void MemoryCredentialStore::fail_reads(std::string text) {
    std::lock_guard lock(mutex_);
    read_failure_ = std::move(text);
}

void MemoryCredentialStore::fail_writes(std::string text) {
    std::lock_guard lock(mutex_);
    write_failure_ = std::move(text);
}

void MemoryCredentialStore::heal() {
    // Only the forced failures go; the entries and both counters stay as they were.
    std::lock_guard lock(mutex_);
    read_failure_.reset();
    write_failure_.reset();
}

void MemoryCredentialStore::put(std::string_view service, std::string_view user,
                                std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(Key(service, user), SecretBytes(secret));
}

std::optional<SecretBytes> MemoryCredentialStore::peek(std::string_view service,
                                                       std::string_view user) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(Key(service, user));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryCredentialStore::read_count() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::size_t MemoryCredentialStore::write_count() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace velquor::platform
