/*
 * Loads the area's key at most once with a kept result, using double-checked locking. cipher()
 * tests filled_ without the mutex first and takes load_mutex_ just for the load. Either cipher_ or
 * failure_ is written before the release store of filled_, so a thread that sees the flag also
 * sees the finished result.
 */
#include "modules/offline_keys/key_cell.hpp"

#include <exception>

#include "modules/offline_keys/key_file.hpp"
#include "modules/offline_keys/key_loader.hpp"
#include "util/error.hpp"
#include "util/lock_wait.hpp"

namespace velquor::offline_keys {

KeyCell::KeyCell(Loader loader) : loader_(std::move(loader)) {}

KeyCell::~KeyCell() = default;

const crypto::AesGcm& KeyCell::cipher() {
    if (filled_.load(std::memory_order_acquire)) return kept();
    std::lock_guard lock(load_mutex_);
    // A thread that waited for the mutex may find the load already done; the mutex orders the
    // memory here, so relaxed is enough.
    if (filled_.load(std::memory_order_relaxed)) return kept();
    try {
        SecretBytes key = loader_();
        // The fixed-extent span below requires exactly kKeyLength bytes. This Error is caught
        // below and kept like a loader failure.
        if (key.size() != kKeyLength) throw Error(std::string(kMalformedKeyText));
        cipher_ = std::make_unique<crypto::AesGcm>(
            std::span<const std::uint8_t, crypto::AesGcm::kKeyBytes>(key.data(), kKeyLength));
    } catch (const LockBusy&) {
        throw;  // another instance is making the key: not kept, the next call loads again
    } catch (const Error& e) {
        failure_ = e.context();
    } catch (...) {
        failure_ = describe(std::current_exception());
    }
    loader_ = nullptr;  // whatever it captured is no longer needed
    filled_.store(true, std::memory_order_release);
    return kept();
}

const crypto::AesGcm& KeyCell::kept() const {
    if (!cipher_) throw Error(failure_);
    return *cipher_;
}

bool KeyCell::filled() const noexcept { return filled_.load(std::memory_order_acquire); }

}  // namespace velquor::offline_keys
