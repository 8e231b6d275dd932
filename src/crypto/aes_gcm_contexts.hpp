#pragma once
// Inside the cipher: keyed OpenSSL contexts, and the copies of them kept for
// reuse. A copy costs an allocation and the key schedule, more than sealing
// 1 KB.
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "crypto/aes_gcm.hpp"

namespace velquor::crypto {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Associated bytes, then text, fed to a context in slices: OpenSSL takes
// lengths as int. A null `out` feeds the bytes as associated data. False
// when OpenSSL refuses.
bool add_associated(EVP_CIPHER_CTX* ctx, const std::uint8_t* data, std::size_t n, bool encrypt);
bool add_associated(EVP_CIPHER_CTX* ctx, std::string_view associated, bool encrypt);
bool update_all(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, std::size_t n);

// GCM in either direction.
enum class ContextKind { encrypt, decrypt };

struct AesGcm::Impl {
    explicit Impl(std::span<const std::uint8_t, kKeyBytes> key);

    // A context of one kind, spare or a fresh copy of the template; null
    // when none could be made.
    CipherCtx take(ContextKind kind);
    // A context that finished cleanly, kept for the next call.
    void give_back(CipherCtx ctx, ContextKind kind);

    // A context of one kind for the caller alone, returned by ~Lease.
    class Lease {
    public:
        Lease(Impl& impl, ContextKind kind) : impl_(impl), kind_(kind), ctx_(impl.take(kind)) {}
        ~Lease() {
            if (!ctx_ || failed_) return;  // a context left mid-way is not reused
            impl_.give_back(std::move(ctx_), kind_);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        EVP_CIPHER_CTX* get() const noexcept { return ctx_.get(); }
        bool fail() noexcept {
            failed_ = true;
            return false;
        }

    private:
        Impl& impl_;
        ContextKind kind_;
        bool failed_ = false;
        CipherCtx ctx_;
    };

private:
    static constexpr std::size_t kKinds = 2;
    static constexpr std::size_t kMaxSpare = 16;
    std::array<CipherCtx, kKinds> templates_;
    std::mutex mutex_;
    std::array<std::vector<CipherCtx>, kKinds> spares_;
};

}  // namespace velquor::crypto
