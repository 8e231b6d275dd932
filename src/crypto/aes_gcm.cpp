#include "crypto/aes_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "crypto/random.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A context keyed for one direction, waiting for a nonce.
CipherCtx keyed_context(std::span<const std::uint8_t, AesGcm::kKeyBytes> key, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(AesGcm::kNonceBytes), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
        throw Error("could not set up AES-256-GCM");
    }
    return ctx;
}

// A private copy of a keyed template: the template itself is only read, so
// many threads can start from it at once.
CipherCtx copy_of(const CipherCtx& keyed) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), keyed.get()) != 1) return nullptr;
    return ctx;
}

bool add_associated(EVP_CIPHER_CTX* ctx, std::string_view associated, bool encrypt) {
    if (associated.empty()) return true;
    if (associated.size() > INT_MAX) return false;
    int ignored = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(associated.data());
    int len = static_cast<int>(associated.size());
    return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &ignored, data, len)
                    : EVP_DecryptUpdate(ctx, nullptr, &ignored, data, len)) == 1;
}

}  // namespace

struct AesGcm::Impl {
    CipherCtx encrypt;
    CipherCtx decrypt;
};

AesGcm::AesGcm(std::span<const std::uint8_t, kKeyBytes> key) : impl_(std::make_unique<Impl>()) {
    impl_->encrypt = keyed_context(key, true);
    impl_->decrypt = keyed_context(key, false);
}

AesGcm::~AesGcm() = default;

std::vector<std::uint8_t> AesGcm::seal(std::string_view associated, std::span<const std::uint8_t> plaintext) const {
    if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kOverheadBytes) throw Error("encryption failed");
    std::vector<std::uint8_t> out(kNonceBytes + plaintext.size() + kTagBytes);
    fill_random(std::span(out.data(), kNonceBytes));

    CipherCtx ctx = copy_of(impl_->encrypt);
    int written = 0;
    int final_written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, out.data()) != 1 ||
        !add_associated(ctx.get(), associated, true) ||
        (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &written, plaintext.data(),
                                                 static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + written, &final_written) != 1 ||
        static_cast<std::size_t>(written + final_written) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            out.data() + kNonceBytes + plaintext.size()) != 1) {
        throw Error("encryption failed");
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> AesGcm::open(std::string_view associated,
                                                      std::span<const std::uint8_t> sealed) const {
    if (sealed.size() < kOverheadBytes || sealed.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const std::size_t text_size = sealed.size() - kOverheadBytes;
    const std::uint8_t* nonce = sealed.data();
    const std::uint8_t* ciphertext = sealed.data() + kNonceBytes;
    // EVP wants a writable tag buffer.
    std::uint8_t tag[kTagBytes];
    std::copy_n(sealed.data() + kNonceBytes + text_size, kTagBytes, tag);

    // One spare byte so the output pointer is never null, even for an empty
    // plaintext (GCM reads a null output as "associated data").
    std::vector<std::uint8_t> plain(text_size + 1);
    CipherCtx ctx = copy_of(impl_->decrypt);
    int written = 0;
    int final_written = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
        !add_associated(ctx.get(), associated, false) ||
        (text_size > 0 &&
         EVP_DecryptUpdate(ctx.get(), plain.data(), &written, ciphertext, static_cast<int>(text_size)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1) {
        return std::nullopt;
    }
    plain.resize(text_size);
    return plain;
}

}  // namespace velquor::crypto
