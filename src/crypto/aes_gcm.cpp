/*
 * Encrypts and decrypts with AES-256-GCM, where sealed data is laid out as nonce, ciphertext and
 * tag. The key is set up once per direction in a template context; each operation takes a spare
 * context or a copy of the template and gives it only a new nonce. The sealing methods size or
 * check their buffer and end in seal_to(). Opening works on a whole buffer through
 * open_in_place(), or piece by piece through Opening, whose calls must run decrypt() and then
 * finish(). The spare contexts are shared behind a mutex.
 */
#include "crypto/aes_gcm.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "crypto/aes_gcm_contexts.hpp"
#include "crypto/nonce_source.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

// A GCM context keyed for one direction, waiting for a nonce.
CipherCtx keyed_context(std::span<const std::uint8_t, AesGcm::kKeyBytes> key, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the nonce length, and the key last. The
    // nonce stays unset, so each user of a copy must supply one before any data.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(AesGcm::kNonceBytes), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
        throw Error("could not set up AES-256-GCM");
    }
    return ctx;
}

// A private copy of a keyed template.
CipherCtx copy_of(const CipherCtx& keyed) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Failure gives null and does not throw, so whoever takes a context has to test it.
    if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), keyed.get()) != 1) return nullptr;
    return ctx;
}

}  // namespace

// OpenSSL takes lengths as int: large texts go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

bool add_associated(EVP_CIPHER_CTX* ctx, const std::uint8_t* data, std::size_t n, bool encrypt) {
    // A null output tells GCM that the bytes are associated data: covered by the tag but not
    // encrypted. They must all go in before the first byte of text.
    return update_all(ctx, encrypt, nullptr, data, n);
}

bool add_associated(EVP_CIPHER_CTX* ctx, std::string_view associated, bool encrypt) {
    return add_associated(ctx, reinterpret_cast<const std::uint8_t*>(associated.data()), associated.size(), encrypt);
}

bool update_all(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    while (n > 0) {
        // A length of 2.5 GiB goes as slices of 1 GiB, 1 GiB and 0.5 GiB, each within the range of
        // int. A length of 0 makes no call at all and succeeds.
        const int len = static_cast<int>(std::min(n, kSlice));
        int written = 0;
        // GCM produces as many bytes as it takes, so a different count is an error. Associated
        // data has no output, and its count is not compared.
        if ((encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, len) : EVP_DecryptUpdate(ctx, out, &written, in, len)) !=
                1 ||
            (out != nullptr && written != len)) {
            return false;
        }
        if (out != nullptr) out += len;
        in += len;
        n -= static_cast<std::size_t>(len);
    }
    return true;
}

AesGcm::Impl::Impl(std::span<const std::uint8_t, kKeyBytes> key) {
    templates_[static_cast<std::size_t>(ContextKind::encrypt)] = keyed_context(key, true);
    templates_[static_cast<std::size_t>(ContextKind::decrypt)] = keyed_context(key, false);
}

CipherCtx AesGcm::Impl::take(ContextKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    {
        // The lock covers only the list of spares. Copying a template is slower and happens after
        // the lock is released.
        std::lock_guard lock(mutex_);
        auto& spare = spares_[k];
        if (!spare.empty()) {
            CipherCtx ctx = std::move(spare.back());
            spare.pop_back();
            return ctx;
        }
    }
    return copy_of(templates_[k]);
}

void AesGcm::Impl::give_back(CipherCtx ctx, ContextKind kind) {
    std::lock_guard lock(mutex_);
    auto& spare = spares_[static_cast<std::size_t>(kind)];
    // Beyond kMaxSpare the context is simply freed, which bounds what a burst of parallel
    // operations leaves behind.
    if (spare.size() < kMaxSpare) spare.push_back(std::move(ctx));
}

AesGcm::AesGcm(std::span<const std::uint8_t, kKeyBytes> key) : impl_(std::make_unique<Impl>(key)) {}

AesGcm::~AesGcm() = default;

std::vector<std::uint8_t> AesGcm::seal(std::string_view associated, std::span<const std::uint8_t> plaintext) const {
    std::vector<std::uint8_t> out;
    seal_into(associated, plaintext, out);
    return out;
}

void AesGcm::seal_into(std::string_view associated, std::span<const std::uint8_t> plaintext,
                       std::vector<std::uint8_t>& out) const {
    // Checked before the sum below is formed, so the size cannot wrap around to a small one. The
    // plaintext must not lie inside out, since the resize may move or overwrite it.
    if (plaintext.size() > out.max_size() - kOverheadBytes) throw Error("encryption failed");
    out.resize(kNonceBytes + plaintext.size() + kTagBytes);
    const std::span<const std::uint8_t> one[] = {plaintext};
    seal_to(associated, one, out.data());
}

void AesGcm::seal_pieces(std::string_view associated, std::span<const std::span<const std::uint8_t>> pieces,
                         ByteBuffer& out) const {
    std::size_t size = 0;
    for (const auto& piece : pieces) {
        // The size so far never exceeds the limit less the overhead, so this subtraction cannot
        // wrap, and neither can the sum after the loop.
        if (piece.size() > out.max_size() - kOverheadBytes - size) throw Error("encryption failed");
        size += piece.size();
    }
    resize_for_overwrite(out, kNonceBytes + size + kTagBytes);
    seal_to(associated, pieces, out.data());
}

void AesGcm::seal_in_place(std::string_view associated, std::span<std::uint8_t> sealed) const {
    if (sealed.size() < kOverheadBytes) throw Error("encryption failed");
    // The caller has put the plaintext between the room for the nonce and the room for the tag.
    // Input and output are then exactly the same bytes, which OpenSSL accepts, whereas a partial
    // overlap would be refused.
    const std::span<const std::uint8_t> one[] = {sealed.subspan(kNonceBytes, sealed.size() - kOverheadBytes)};
    seal_to(associated, one, sealed.data());
}

void AesGcm::seal_to(std::string_view associated, std::span<const std::span<const std::uint8_t>> pieces,
                     std::uint8_t* out) const {
    // Each call needs a fresh nonce, because GCM loses its protection when a nonce repeats under
    // one key. It is written to the front of the output, where the opening side reads it.
    fill_nonce(std::span(out, kNonceBytes));

    Impl::Lease ctx(*impl_, ContextKind::encrypt);
    int final_written = 0;
    std::uint8_t* text = out + kNonceBytes;
    std::size_t size = 0;
    // Passing null for cipher and key keeps those of the template and sets only the nonce, which
    // also starts the context afresh.
    bool encrypted = ctx.get() && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, out) == 1 &&
                     add_associated(ctx.get(), associated, true);
    for (std::size_t i = 0; encrypted && i < pieces.size(); ++i) {
        // The pieces form one continuous text: pieces of 3 and 5 bytes land at offsets 0 and 3,
        // and the tag follows at offset 8. Opening needs no knowledge of the split.
        encrypted = update_all(ctx.get(), true, text + size, pieces[i].data(), pieces[i].size());
        size += pieces[i].size();
    }
    // The tag exists only after the final step, so it is fetched last. The final step itself adds
    // no bytes in GCM.
    if (!encrypted || EVP_EncryptFinal_ex(ctx.get(), text + size, &final_written) != 1 || final_written != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), text + size) != 1) {
        ctx.fail();
        throw Error("encryption failed");
    }
}

// Decrypts over the ciphertext before the tag is checked. After false the buffer may already be
// changed, so its contents must not be used, nor opened a second time.
bool AesGcm::open_in_place(std::string_view associated, std::span<const std::uint8_t, kNonceBytes> nonce,
                           std::span<std::uint8_t> text, std::span<const std::uint8_t, kTagBytes> tag) const {
    // EVP wants a writable tag buffer.
    std::uint8_t tag_copy[kTagBytes];
    std::copy_n(tag.data(), kTagBytes, tag_copy);
    // GCM reads a null output as "associated data": an empty text still
    // needs somewhere to point.
    std::uint8_t spare = 0;
    std::uint8_t* out = text.empty() ? &spare : text.data();

    Impl::Lease ctx(*impl_, ContextKind::decrypt);
    int final_written = 0;
    // The expected tag must be set before the final step, which does the comparison.
    if (!ctx.get() || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !add_associated(ctx.get(), associated, false) || !update_all(ctx.get(), false, out, out, text.size()) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag_copy) != 1) {
        return ctx.fail();
    }
    // A tag that does not match leaves the context finished, as any open does.
    return EVP_DecryptFinal_ex(ctx.get(), out + text.size(), &final_written) == 1;
}

std::optional<std::span<std::uint8_t>> AesGcm::open_in_place(std::string_view associated,
                                                             std::span<std::uint8_t> sealed) const {
    // Anything shorter cannot hold a nonce and a tag. Exactly kOverheadBytes is valid and opens to
    // an empty text, which differs from nullopt.
    if (sealed.size() < kOverheadBytes) return std::nullopt;
    const std::size_t text_size = sealed.size() - kOverheadBytes;
    std::span<std::uint8_t> text = sealed.subspan(kNonceBytes, text_size);
    if (!open_in_place(associated, std::span<const std::uint8_t, kNonceBytes>(sealed.data(), kNonceBytes), text,
                       std::span<const std::uint8_t, kTagBytes>(sealed.data() + kNonceBytes + text_size, kTagBytes))) {
        return std::nullopt;
    }
    return text;
}

AesGcm::Opening::Opening(const AesGcm& cipher, std::string_view associated,
                         std::span<const std::uint8_t, kNonceBytes> nonce)
    : cipher_(cipher) {
    // A constructor failure is not thrown but kept in ok_, so decrypt() and finish() return false.
    // The cipher is held by reference and must outlive this object, whose destructor may hand the
    // context back to it.
    CipherCtx ctx = cipher.impl_->take(ContextKind::decrypt);
    ok_ = ctx && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data()) == 1 &&
          add_associated(ctx.get(), associated, false);
    // Ownership passes to the raw pointer here and returns to a CipherCtx in the destructor, which
    // frees the context unless it is given back.
    ctx_ = ctx.release();
}

AesGcm::Opening::~Opening() {
    CipherCtx ctx(static_cast<EVP_CIPHER_CTX*>(ctx_));
    // A context left mid-way is not reused.
    if (ctx && ok_ && done_) cipher_.impl_->give_back(std::move(ctx), ContextKind::decrypt);
}

bool AesGcm::Opening::decrypt(std::span<std::uint8_t> piece) {
    // A failure is permanent, and a call after finish() counts as one.
    if (!ok_ || done_) return ok_ = false;
    // The piece is decrypted in place, but nothing vouches for it until finish() returns true, so
    // the caller must hold back any lasting use until then.
    if (!piece.empty()) ok_ = update_all(static_cast<EVP_CIPHER_CTX*>(ctx_), false, piece.data(), piece.data(), piece.size());
    return ok_;
}

bool AesGcm::Opening::finish(std::span<const std::uint8_t, kTagBytes> tag) {
    if (!ok_ || done_) return ok_ = false;
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
    std::uint8_t tag_copy[kTagBytes];  // EVP wants a writable tag buffer
    std::copy_n(tag.data(), kTagBytes, tag_copy);
    std::uint8_t spare = 0;
    int final_written = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag_copy) != 1) return ok_ = false;
    // Set before the comparison, so that a mismatched tag also ends the opening and a second
    // finish() is refused.
    done_ = true;
    // A tag that does not match leaves the context finished, as any open does.
    return EVP_DecryptFinal_ex(ctx, &spare, &final_written) == 1;
}

std::optional<std::vector<std::uint8_t>> AesGcm::open(std::string_view associated,
                                                      std::span<const std::uint8_t> sealed) const {
    if (sealed.size() < kOverheadBytes) return std::nullopt;
    const std::size_t text_size = sealed.size() - kOverheadBytes;
    // Only the ciphertext is copied and then decrypted within the copy, so the caller's sealed
    // data stays unchanged and a failed opening discards the copy.
    std::vector<std::uint8_t> plain(sealed.begin() + kNonceBytes, sealed.begin() + kNonceBytes + text_size);
    if (!open_in_place(associated, std::span<const std::uint8_t, kNonceBytes>(sealed.data(), kNonceBytes), plain,
                       std::span<const std::uint8_t, kTagBytes>(sealed.data() + kNonceBytes + text_size, kTagBytes))) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace velquor::crypto
