// Opening one GCM text in pieces on several threads. GCM's keystream is
// counter mode, so any piece decrypts on its own from its counter block. Its
// hash is a polynomial in the hash key H over the text's blocks, so each
// piece is hashed apart (OpenSSL's GCM over the piece as associated data)
// and the shares are joined in order by multiplying by the power of H that
// the blocks after them contribute.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/aes_gcm.hpp"
#include "crypto/aes_gcm_contexts.hpp"
#include "util/secret_bytes.hpp"

namespace velquor::crypto {
namespace {

constexpr std::size_t kBlock = AesGcm::PieceOpening::kBlock;
// GCM's 32-bit block counter starts at 2 for the text and may not wrap.
constexpr std::uint64_t kMaxTextBytes = ((std::uint64_t{1} << 32) - 2) * kBlock;

std::uint64_t blocks_of(std::size_t bytes) { return (static_cast<std::uint64_t>(bytes) + kBlock - 1) / kBlock; }

// GCM's last hashed block: the bit lengths of the associated data and of the text.
Gf128 length_block(std::uint64_t associated_bytes, std::uint64_t text_bytes) {
    return {associated_bytes * 8, text_bytes * 8};
}

// The keystream block at `counter` under the cipher's key.
bool cipher_block(EVP_CIPHER_CTX* ctx, const std::uint8_t (&counter)[kBlock], Gf128& out) {
    std::uint8_t block[kBlock] = {};
    int written = 0;
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter) != 1 ||
        EVP_EncryptUpdate(ctx, block, &written, block, static_cast<int>(kBlock)) != 1 || written != static_cast<int>(kBlock)) {
        return false;
    }
    out = Gf128::from_bytes(block);
    wipe_bytes(block, sizeof block);
    return true;
}

void counter_block(std::span<const std::uint8_t, AesGcm::kNonceBytes> nonce, std::uint32_t counter,
                   std::uint8_t (&out)[kBlock]) {
    std::copy(nonce.begin(), nonce.end(), out);
    for (int i = 0; i < 4; ++i) out[AesGcm::kNonceBytes + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
}

}  // namespace

AesGcm::PieceOpening::PieceOpening(const AesGcm& cipher, std::string_view associated,
                                   std::span<const std::uint8_t, kNonceBytes> nonce, std::size_t text_size,
                                   std::size_t piece)
    : cipher_(cipher), associated_size_(associated.size()), text_size_(text_size), piece_(piece) {
    if (piece == 0 || piece % kBlock != 0) throw std::invalid_argument("a piece must be a whole number of blocks");
    std::copy(nonce.begin(), nonce.end(), nonce_.begin());
    const std::size_t count = text_size / piece + (text_size % piece != 0);
    hashes_.resize(count);
    opened_.assign(count, 0);
    if (text_size > kMaxTextBytes) return;  // more than GCM can seal under one nonce

    Impl::Lease counter(*cipher_.impl_, ContextKind::counter);
    std::uint8_t zero[kBlock] = {};
    std::uint8_t first[kBlock];
    counter_block(nonce, 1, first);
    if (!counter.get() || !cipher_block(counter.get(), zero, key_) || !cipher_block(counter.get(), first, nonce_mask_)) {
        counter.fail();
        return;
    }
    ready_ = hash_of(reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size(), associated_);
}

AesGcm::PieceOpening::~PieceOpening() {
    wipe_bytes(&key_, sizeof key_);
    wipe_bytes(&nonce_mask_, sizeof nonce_mask_);
}

std::size_t AesGcm::PieceOpening::size_of(std::size_t index) const noexcept {
    return std::min(piece_, text_size_ - std::min(text_size_, index * piece_));
}

bool AesGcm::PieceOpening::hash_of(const std::uint8_t* data, std::size_t n, Gf128& out) const noexcept {
    out = {};
    if (n == 0) return true;
    // GCM over `data` as associated data alone tags with
    //   mask ^ (Q ^ L)·H,
    // where Q is the hash state after the data's blocks and L its length
    // block. The share wanted is Q·H.
    Impl::Lease gcm(*cipher_.impl_, ContextKind::encrypt);
    std::uint8_t tag[kTagBytes];
    std::uint8_t none = 0;
    int written = 0;
    if (!gcm.get() || EVP_EncryptInit_ex(gcm.get(), nullptr, nullptr, nullptr, nonce_.data()) != 1 ||
        !add_associated(gcm.get(), data, n, true) || EVP_EncryptFinal_ex(gcm.get(), &none, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
        return gcm.fail();
    }
    out = Gf128::from_bytes(tag) ^ nonce_mask_ ^ gf128_multiply(length_block(n, 0), key_);
    return true;
}

bool AesGcm::PieceOpening::open_piece(std::size_t index, std::span<std::uint8_t> piece) noexcept {
    if (!ready_ || index >= count() || piece.size() != size_of(index)) return false;
    // The hash is of the ciphertext: taken before the bytes are decrypted.
    if (!hash_of(piece.data(), piece.size(), hashes_[index])) return false;
    Impl::Lease counter(*cipher_.impl_, ContextKind::counter);
    std::uint8_t start[kBlock];
    counter_block(nonce_, static_cast<std::uint32_t>(2 + offset_of(index) / kBlock), start);
    // Counter mode here steps all 128 bits, GCM only the last 32; the text's
    // bound keeps those from ever wrapping, so the two agree.
    if (!counter.get() || EVP_EncryptInit_ex(counter.get(), nullptr, nullptr, nullptr, start) != 1 ||
        !update_all(counter.get(), true, piece.data(), piece.data(), piece.size())) {
        return counter.fail();
    }
    opened_[index] = 1;
    return true;
}

bool AesGcm::PieceOpening::finish(std::span<const std::uint8_t, kTagBytes> tag) const noexcept {
    if (!ready_ || std::find(opened_.begin(), opened_.end(), 0) != opened_.end()) return false;
    // tag = mask ^ (sum of share_i · H^(blocks after piece i)) ^ L·H,
    // summed by Horner's rule in the text's order.
    Gf128 sum = associated_;
    const Gf128 whole_piece_power = gf128_power(key_, blocks_of(piece_));
    for (std::size_t i = 0; i < count(); ++i) {
        const std::size_t size = size_of(i);
        sum = gf128_multiply(sum, size == piece_ ? whole_piece_power : gf128_power(key_, blocks_of(size))) ^ hashes_[i];
    }
    sum = sum ^ gf128_multiply(length_block(associated_size_, text_size_), key_);
    std::uint8_t expected[kTagBytes];
    (sum ^ nonce_mask_).to_bytes(expected);
    return CRYPTO_memcmp(expected, tag.data(), kTagBytes) == 0;
}

}  // namespace velquor::crypto
