/*
 * Checks opening a sealed text in pieces that may come in any order or from several threads. A
 * PieceOpening is made from the cipher, associated text, nonce, text length and piece size;
 * open_piece() decrypts each range where it lies, and finish() then compares the tag. The text
 * counts as genuine only after finish() returns true, which needs every piece opened first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aes_gcm.hpp"

namespace velquor::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> pieces_key(std::uint8_t seed) {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 3 + i);
    return k;
}

// The pattern repeats after 256 bytes, so whole 4096-byte pieces hold the same plaintext and
// differ only once sealed.
Bytes numbered(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}

// Both helpers return views into `sealed`, which must outlive them and hold at least the 28 bytes
// of nonce and tag.
std::span<const std::uint8_t, 12> nonce_of(const Bytes& sealed) { return std::span<const std::uint8_t, 12>(sealed.data(), 12); }
std::span<const std::uint8_t, 16> tag_of(const Bytes& sealed) {
    return std::span<const std::uint8_t, 16>(sealed.data() + sealed.size() - 16, 16);
}

// Opens `sealed` (nonce | text | tag) in pieces, the last piece first; the
// text, or nothing when finish() refuses it.
std::optional<Bytes> open_backwards(const AesGcm& cipher, std::string_view associated, const Bytes& sealed,
                                    std::size_t piece) {
    Bytes text(sealed.begin() + 12, sealed.end() - 16);
    AesGcm::PieceOpening opening(cipher, associated, nonce_of(sealed), text.size(), piece);
    // The index is tested before it is lowered, so the unsigned counter ends after piece 0, and a
    // count of zero skips the loop.
    for (std::size_t i = opening.count(); i-- > 0;) {
        if (!opening.open_piece(i, std::span(text).subspan(opening.offset_of(i), opening.size_of(i)))) return std::nullopt;
    }
    // The pieces are already decrypted in `text` here, but they are handed out only if the tag
    // agrees.
    if (!opening.finish(tag_of(sealed))) return std::nullopt;
    return text;
}

// Against OpenSSL's own GCM (the sealing): associated texts and texts of
// every length about a block's and a piece's edges, pieces of one block and
// more, opened in the reverse order; the contexts they leave are reused by
// the next ones.
TEST(AesGcmPieces, OpenWhatOneGcmPassSealedAtEveryEdge) {
    const AesGcm cipher(pieces_key(1));
    const std::string associated_texts[] = {"", "a", std::string(15, 'b'), std::string(16, 'c'), std::string(17, 'd'),
                                            "mivolab/1/big.bin"};
    // The last size, 12293, leaves a short piece of 5 bytes at each piece size: 768 * 16, 256 * 48
    // and 3 * 4096 are all 12288.
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 47, 48, 49, 4096 * 3 + 5};
    const std::size_t pieces[] = {16, 48, 4096};
    for (const std::string& associated : associated_texts) {
        for (std::size_t size : sizes) {
            const Bytes plain = numbered(size);
            const Bytes sealed = cipher.seal(associated, plain);
            for (std::size_t piece : pieces) {
                SCOPED_TRACE(std::to_string(associated.size()) + " associated, " + std::to_string(size) + " text, " +
                             std::to_string(piece) + " piece");
                EXPECT_EQ(open_backwards(cipher, associated, sealed, piece), plain);
            }
        }
    }
    // The cipher's ordinary forms still work beside the contexts reused.
    const Bytes sealed = cipher.seal("x", numbered(100));
    EXPECT_EQ(cipher.open("x", sealed), numbered(100));
}

TEST(AesGcmPieces, AnyChangedByteTagPlaceOrKeyOrAPieceLeftOutFails) {
    const AesGcm cipher(pieces_key(2));
    const Bytes plain = numbered(4096 * 3 + 100);
    const Bytes sealed = cipher.seal("1:f", plain);
    ASSERT_EQ(open_backwards(cipher, "1:f", sealed, 4096), plain);
    // A flipped bit in the first, a middle and the last piece, and in the tag.
    for (std::size_t at : {std::size_t{12}, std::size_t{12 + 4096 + 77}, sealed.size() - 17, sealed.size() - 1}) {
        // Offset 12 is the first text byte and 12 + 4096 + 77 falls in the second piece. The tag
        // takes the last 16 bytes, so size - 17 is the last text byte and size - 1 the last tag
        // byte.
        Bytes changed = sealed;
        changed[at] ^= 0x10;
        EXPECT_EQ(open_backwards(cipher, "1:f", changed, 4096), std::nullopt) << at;
    }
    EXPECT_EQ(open_backwards(cipher, "1:g", sealed, 4096), std::nullopt);
    EXPECT_EQ(open_backwards(AesGcm(pieces_key(3)), "1:f", sealed, 4096), std::nullopt);

    Bytes text(sealed.begin() + 12, sealed.end() - 16);
    AesGcm::PieceOpening opening(cipher, "1:f", nonce_of(sealed), text.size(), 4096);
    // 12388 bytes are three pieces of 4096 and one of 100.
    ASSERT_EQ(opening.count(), 4u);
    EXPECT_EQ(opening.size_of(3), 100u);
    EXPECT_FALSE(opening.open_piece(3, std::span(text).subspan(opening.offset_of(3), 99))) << "a piece of the wrong size";
    EXPECT_FALSE(opening.open_piece(4, std::span(text).subspan(0, 0))) << "a piece past the end";
    // The two refused calls above must not spoil the opening: the other pieces still open, and
    // piece 3 still counts as unopened when finish() is asked.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(opening.open_piece(i, std::span(text).subspan(i * 4096, 4096)));
    EXPECT_FALSE(opening.finish(tag_of(sealed))) << "the last piece was never opened";

    const std::array<std::uint8_t, 12> nonce{};
    // A piece size must be a positive multiple of the 16-byte AES block; 4097 is one byte over.
    for (std::size_t piece : {0, 1, 4097}) {
        EXPECT_THROW(AesGcm::PieceOpening(cipher, "", nonce, 10, piece), std::invalid_argument) << piece;
    }
}

TEST(AesGcmPieces, PiecesOpenOnSeveralThreadsAtOnce) {
    const AesGcm cipher(pieces_key(4));
    // 1 MiB and 5 bytes make 257 pieces of 4096, the last one 5 bytes long.
    const Bytes plain = numbered((std::size_t{1} << 20) + 5);
    for (int round = 0; round < 3; ++round) {
        const Bytes sealed = cipher.seal("lab", plain);
        Bytes text(sealed.begin() + 12, sealed.end() - 16);
        AesGcm::PieceOpening opening(cipher, "lab", nonce_of(sealed), text.size(), 4096);
        constexpr std::size_t kThreads = 4;
        std::vector<std::thread> threads;
        // Elements of a vector<bool> share bytes, so threads writing neighbouring ones would race;
        // each char is an object of its own.
        std::vector<char> ok(kThreads, 1);
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread takes every fourth piece from its own number on, so no piece is
                // opened twice: thread 0 gets 0, 4, ... 256, which is 65 pieces, and the others
                // get 64 each.
                for (std::size_t i = t; i < opening.count(); i += kThreads) {
                    if (!opening.open_piece(i, std::span(text).subspan(opening.offset_of(i), opening.size_of(i)))) ok[t] = 0;
                }
            });
        }
        // finish() and the comparison of `text` need the work of all threads, so the joins come
        // first.
        for (auto& t : threads) t.join();
        EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), static_cast<long>(kThreads));
        EXPECT_TRUE(opening.finish(tag_of(sealed)));
        EXPECT_EQ(text, plain);
    }
}

}  // namespace
}  // namespace velquor::crypto
