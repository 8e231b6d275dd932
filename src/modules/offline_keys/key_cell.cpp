#include "modules/offline_keys/key_cell.hpp"

#include <exception>

#include "modules/offline_keys/key_file.hpp"
#include "modules/offline_keys/key_loader.hpp"
#include "util/error.hpp"

namespace velquor::offline_keys {

KeyCell::KeyCell(Loader loader) : loader_(std::move(loader)) {}

KeyCell::~KeyCell() = default;

const crypto::AesGcm& KeyCell::cipher() {
    std::call_once(once_, [this] {
        try {
            SecretBytes key = loader_();
            if (key.size() != kKeyLength) throw Error(std::string(kMalformedKeyText));
            cipher_ = std::make_unique<crypto::AesGcm>(
                std::span<const std::uint8_t, crypto::AesGcm::kKeyBytes>(key.data(), kKeyLength));
        } catch (const Error& e) {
            failure_ = e.context();
        } catch (...) {
            failure_ = describe(std::current_exception());
        }
        loader_ = nullptr;  // whatever it captured is no longer needed
        filled_.store(true, std::memory_order_release);
    });
    if (!cipher_) throw Error(failure_);
    return *cipher_;
}

bool KeyCell::filled() const noexcept { return filled_.load(std::memory_order_acquire); }

}  // namespace velquor::offline_keys
