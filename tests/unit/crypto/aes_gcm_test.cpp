/*
 * Pins down the sealed form, nonce (12 bytes) | ciphertext | tag (16 bytes), and checks that the
 * copying, kept-buffer, in-place and streaming calls agree on it. Sealing draws a new nonce each
 * time and stores it in front; the associated text is not stored, so opening must be given the
 * same one. A second OpenSSL path reads the layout without the class under test. The later tests
 * cover the nonce source across threads and across fork(), and the random bytes.
 */
#include "crypto/aes_gcm.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "crypto/nonce_source.hpp"
#include "crypto/random.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::array<std::uint8_t, 32> key_of(std::uint8_t seed) {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
    return k;
}

// Opens a sealed file with OpenSSL directly, reading the layout as
// nonce | ciphertext | tag, to pin the layout down independently.
std::optional<Bytes> open_by_hand(const std::array<std::uint8_t, 32>& key, std::string_view aad, const Bytes& sealed) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // 28 is the nonce and the tag together, so `sealed` must be at least that long. The spare byte
    // keeps plain.data() a real pointer for an empty text; a null output would make OpenSSL take
    // the input as associated data.
    Bytes plain(sealed.size() - 28 + 1);
    int n = 0;
    int m = 0;
    std::uint8_t tag[16];
    std::copy_n(sealed.end() - 16, 16, tag);
    // The order is fixed by OpenSSL's GCM: key and nonce, associated text (null output),
    // ciphertext, expected tag, then the final call that compares it. The chain stops at the first
    // failure, and the context is freed either way.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &n, sealed.data() + 12, static_cast<int>(sealed.size() - 28)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    plain.resize(sealed.size() - 28);
    return plain;
}

TEST(AesGcm, SealedLayoutIsNonceCiphertextTag) {
    auto key = key_of(1);
    AesGcm cipher(key);
    Bytes plain = bytes("lab file contents");
    Bytes sealed = cipher.seal("mivolab/7/index.html", plain);
    // 17 bytes of text become 45.
    ASSERT_EQ(sealed.size(), plain.size() + AesGcm::kOverheadBytes);
    EXPECT_EQ(open_by_hand(key, "mivolab/7/index.html", sealed), plain);
    EXPECT_EQ(cipher.open("mivolab/7/index.html", sealed), plain);
}

TEST(AesGcm, EverySealingTakesAFreshNonce) {
    AesGcm cipher(key_of(2));
    Bytes plain = bytes("same text");
    Bytes a = cipher.seal("7:ns:item", plain);
    Bytes b = cipher.seal("7:ns:item", plain);
    EXPECT_NE(a, b);
    // Unequal sealings alone would not show where they differ; this compares just the 12 nonce
    // bytes.
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + 12, b.begin()));
    EXPECT_EQ(cipher.open("7:ns:item", a), plain);
    EXPECT_EQ(cipher.open("7:ns:item", b), plain);
}

TEST(AesGcm, EmptyPlaintextSealsTo28Bytes) {
    AesGcm cipher(key_of(3));
    Bytes sealed = cipher.seal("mivolab/1#index", {});
    EXPECT_EQ(sealed.size(), 28u);
    auto opened = cipher.open("mivolab/1#index", sealed);
    // An authentic empty text is a present but empty result, which callers must tell apart from
    // the missing result of a refusal.
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST(AesGcm, AnythingChangedIsNotAuthentic) {
    AesGcm cipher(key_of(4));
    Bytes sealed = cipher.seal("1:answer_keys:ab", bytes("answer key"));
    // One flipped bit in the nonce, the ciphertext and the tag.
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, sealed.size() - 17, sealed.size() - 1}) {
        // "answer key" is 10 bytes, so the sealed form has 38: nonce 0 to 11, ciphertext 12 to 21
        // (size - 17), tag 22 to 37 (size - 1).
        Bytes changed = sealed;
        changed[at] ^= 0x01;
        EXPECT_FALSE(cipher.open("1:answer_keys:ab", changed)) << at;
    }
    EXPECT_FALSE(cipher.open("2:answer_keys:ab", sealed));
    EXPECT_FALSE(AesGcm(key_of(5)).open("1:answer_keys:ab", sealed));
    // Anything under 28 bytes cannot hold a nonce and a tag; the refusal must come as an empty
    // result, not as a read past the end.
    for (std::size_t size : {0, 12, 27}) {
        EXPECT_FALSE(cipher.open("1:answer_keys:ab", Bytes(sealed.begin(), sealed.begin() + size))) << size;
    }
}

TEST(AesGcm, SharedAcrossThreads) {
    AesGcm cipher(key_of(6));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Lengths run from 0 to 202, so the threads work on different sizes at the same
                // time, all through one cipher.
                Bytes plain = random_bytes(static_cast<std::size_t>(i + t));
                std::string aad = std::to_string(t) + ":" + std::to_string(i);
                if (cipher.open(aad, cipher.seal(aad, plain)) == plain) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with 200 round trips each.
    EXPECT_EQ(good.load(), 800);
}

TEST(AesGcm, InPlaceAndKeptBufferFormsMatchTheCopyingOnes) {
    const auto key = key_of(7);
    AesGcm cipher(key);
    Bytes kept;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        Bytes plain(size);
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
        // `kept` still holds the previous, smaller sealing here, so seal_into() has to set the
        // size itself as well as the contents.
        cipher.seal_into("a:b", plain, kept);
        ASSERT_EQ(kept.size(), size + 28);
        EXPECT_EQ(open_by_hand(key, "a:b", kept), plain);

        // Sealed where it lies: nonce room | plaintext | tag room.
        Bytes in_place(size + 28, 0xee);
        std::copy(plain.begin(), plain.end(), in_place.begin() + 12);
        // For a text of 1 byte the buffer has 29: the text sits at index 12, and sealing
        // overwrites the 12 filler bytes before it and the 16 after it.
        cipher.seal_in_place("a:b", in_place);
        EXPECT_EQ(open_by_hand(key, "a:b", in_place), plain);
        EXPECT_NE(Bytes(in_place.begin(), in_place.begin() + 12), Bytes(kept.begin(), kept.begin() + 12));

        // Opening in place overwrites the ciphertext, so each attempt gets its own copy and `kept`
        // stays sealed for the next.
        Bytes sealed = kept;
        auto opened = cipher.open_in_place("a:b", sealed);
        ASSERT_TRUE(opened);
        // The result is a view into the caller's buffer just after the nonce, valid only as long
        // as that buffer is.
        EXPECT_EQ(opened->data(), sealed.data() + 12);
        EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);

        Bytes wrong = kept;
        wrong[wrong.size() - 1] ^= 1;
        EXPECT_FALSE(cipher.open_in_place("a:b", wrong));
        Bytes other_place = kept;
        EXPECT_FALSE(cipher.open_in_place("a:c", other_place));
    }
    // One byte short of nonce and tag. Opening reports this as not authentic, while sealing
    // throws, since the caller gave a buffer without the needed room.
    Bytes tiny(27);
    EXPECT_FALSE(cipher.open_in_place("", tiny));
    EXPECT_THROW(cipher.seal_in_place("", tiny), Error);
}

// Pieces of any size, empty ones included, open as the whole text does;
// the tag decides, and a context left by a failed opening is not reused.
TEST(AesGcm, OpeningPieceByPieceMatchesOneOpening) {
    const auto key = key_of(9);
    AesGcm cipher(key);
    Bytes plain(100'000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 11);
    const Bytes sealed = cipher.seal("x:y", plain);
    const std::span<const std::uint8_t, 12> nonce(sealed.data(), 12);
    const std::span<const std::uint8_t, 16> tag(sealed.data() + sealed.size() - 16, 16);

    const auto open_in_pieces = [&](std::string_view associated, std::span<const std::uint8_t, 16> t,
                                    std::size_t piece) {
        // decrypt() works in place, so every run starts from a fresh copy of the ciphertext.
        Bytes text(sealed.begin() + 12, sealed.end() - 16);
        AesGcm::Opening opening(cipher, associated, nonce);
        // The last piece is cut to what is left: with 65536 the pieces are 65536 and 34464 bytes,
        // and with 15 the last one has 10.
        for (std::size_t at = 0; at < text.size(); at += piece) {
            // This holds even in the runs with a wrong tag or associated text: decrypt() gives no
            // sign of forgery, so its output must not be used before finish() returns true.
            EXPECT_TRUE(opening.decrypt(std::span(text).subspan(at, std::min(piece, text.size() - at))));
            EXPECT_TRUE(opening.decrypt({}));
        }
        return opening.finish(t) ? std::optional<Bytes>(text) : std::nullopt;
    };
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4097}, std::size_t{15}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(open_in_pieces("x:y", tag, piece), plain);
    }
    Bytes bad_tag(tag.begin(), tag.end());
    bad_tag[0] ^= 1;
    EXPECT_EQ(open_in_pieces("x:y", std::span<const std::uint8_t, 16>(bad_tag.data(), 16), 4096), std::nullopt);
    EXPECT_EQ(open_in_pieces("x:z", tag, 4096), std::nullopt);
    // The cipher still opens after the failures.
    EXPECT_EQ(open_in_pieces("x:y", tag, 4096), plain);

    // finish() ends an opening for good: a second decrypt() or finish() returns false, even with
    // the right tag.
    AesGcm::Opening finished(cipher, "x:y", nonce);
    Bytes text(sealed.begin() + 12, sealed.end() - 16);
    ASSERT_TRUE(finished.decrypt(text));
    EXPECT_TRUE(finished.finish(tag));
    EXPECT_FALSE(finished.decrypt(text)) << "nothing more once finished";
    EXPECT_FALSE(finished.finish(tag));
}

TEST(NonceSource, NoncesDifferAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::vector<std::array<std::uint8_t, 12>>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            // The outer vector has its full size before the threads start, and each thread touches
            // only its own list, so no lock is needed.
            drawn[t].resize(kEach);
            for (auto& n : drawn[t]) fill_nonce(n);
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::array<std::uint8_t, 12>> all;
    for (const auto& list : drawn) all.insert(list.begin(), list.end());
    // The set drops duplicates, so one repeated nonce would make it smaller than 16000.
    EXPECT_EQ(all.size(), std::size_t{kThreads} * kEach);
}

// A block drawn before fork() must not be handed out again in the child.
TEST(NonceSource, ChildAndParentNeverShareNoncesAfterFork) {
    std::array<std::uint8_t, 12> first{};
    fill_nonce(first);  // the parent's block is now mostly unused
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::array<std::uint8_t, 12 * 8> out{};
        for (int i = 0; i < 8; ++i) fill_nonce(std::span(out.data() + 12 * i, 12));
        // The child reports through the pipe and its exit status and leaves with _exit, so it does
        // not run the parent's exit handlers or the remaining tests.
        const bool ok = ::write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::array<std::uint8_t, 12 * 8> from_child{};
    std::size_t got = 0;
    // A read may return fewer than the 96 bytes asked for. The parent has closed its own write
    // end, so a child that dies early gives end of file here instead of a wait without end.
    while (got < from_child.size()) {
        const ssize_t n = ::read(pipe_fds[0], from_child.data() + got, from_child.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after waitpid(), so the child is reaped even when the test fails.
    ASSERT_EQ(got, from_child.size());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::set<std::array<std::uint8_t, 12>> parent;
    // Drawn after the fork, as the child's were, so both sides start from the same copied state.
    for (int i = 0; i < 8; ++i) {
        std::array<std::uint8_t, 12> n{};
        fill_nonce(n);
        parent.insert(n);
    }
    for (int i = 0; i < 8; ++i) {
        std::array<std::uint8_t, 12> n{};
        // Nonce i fills bytes 12 * i to 12 * i + 11 of the child's message.
        std::copy_n(from_child.begin() + 12 * i, 12, n.begin());
        EXPECT_FALSE(parent.count(n)) << i;
        EXPECT_NE(n, first);
    }
}

TEST(Random, FillsAndDiffers) {
    Bytes a = random_bytes(32);
    Bytes b = random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(random_bytes(0).empty());
}

}  // namespace
}  // namespace velquor::crypto
