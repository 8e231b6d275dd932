/*
 * Checks that bytes sealed under a KeyCell's key open again unchanged, and are refused when the
 * bytes, the associated text or the key differ. A sealed file is a 12-byte nonce, the ciphertext
 * and a 16-byte tag, and the associated text given at sealing must be given again at opening.
 * Opening goes in a fixed order, with length first, then the key, then authentication, and several
 * tests count key loads to hold it there. The disk tests put the same steps behind file reads,
 * done apart or in one pass, and the KeyCell tests cover loading once and keeping a failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/error_of.hpp"
#include "modules/offline_keys/key_cell.hpp"
#include "modules/offline_keys/sealed_file.hpp"
#include "modules/offline_keys/sealed_file_read.hpp"
#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"

namespace velquor::offline_keys {
namespace {

// The number is the shortest length let through to the key; the texts are what callers see in
// errors. With 12, files of 12 to 27 bytes are too small to be real but fail as "not authentic".
const SealedFileRules kRules{12, "too short", "not authentic", "cannot encrypt"};
// 28 is the nonce plus the tag, the size of a sealed empty text, so anything smaller is "too
// short".
const SealedFileRules kLabLikeRules{28, "too short", "not authentic", "cannot encrypt"};

// Counts its runs through the pointer when one is given, so the counter must outlive the cell. The
// same fill gives the same key, which lets separate cells open each other's files.
KeyCell::Loader fixed_key(char fill, std::atomic<int>* calls = nullptr) {
    return [fill, calls] {
        if (calls) ++*calls;
        return SecretBytes(std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(fill)));
    };
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

using testing::error_of;

TEST(SealedFile, RoundTripsWithFreshNonceAndFixedOverhead) {
    KeyCell cell(fixed_key('a'));
    for (std::size_t n : {0u, 1u, 27u, 1000u}) {
        const std::vector<std::uint8_t> plain(n, 0x5a);
        auto one = seal_file(cell, kRules, "1:notes:abc", plain);
        auto two = seal_file(cell, kRules, "1:notes:abc", plain);
        // The overhead is the same at all sizes: an empty text gives 28 bytes and 1000 bytes give
        // 1028.
        EXPECT_EQ(one.size(), n + 28);
        EXPECT_NE(one, two) << "each sealing takes its own nonce";
        EXPECT_EQ(open_sealed_file(cell, kRules, "1:notes:abc", one), plain);
        EXPECT_EQ(open_sealed_file(cell, kRules, "1:notes:abc", two), plain);
    }
}

TEST(SealedFile, AnyChangedByteOrOtherPlaceOrKeyFails) {
    KeyCell cell(fixed_key('a'));
    // 11 bytes of text make 39 sealed bytes, so the loop below tries 39 single-bit changes.
    const auto sealed = seal_file(cell, kRules, "42:notes:ff", bytes("hello vault"));
    for (std::size_t i = 0; i < sealed.size(); ++i) {  // nonce, ciphertext and tag
        auto changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_EQ(error_of([&] { open_sealed_file(cell, kRules, "42:notes:ff", changed); }), "not authentic")
            << "byte " << i;
    }
    // The places differ by a digit, a missing letter or the last character, as well as completely,
    // so a file moved to a near neighbour is refused too.
    for (std::string_view other : {"43:notes:ff", "42:note:ff", "42:notes:fe", "", "mivolab/42/ff"}) {
        EXPECT_EQ(error_of([&] { open_sealed_file(cell, kRules, other, sealed); }), "not authentic") << other;
    }
    KeyCell other_key(fixed_key('b'));
    // A wrong key gives the same text as a changed file; the caller cannot tell the two apart.
    EXPECT_EQ(error_of([&] { open_sealed_file(other_key, kRules, "42:notes:ff", sealed); }), "not authentic");
}

TEST(SealedFile, LengthThresholdsComeBeforeTheKey) {
    std::atomic<int> calls = 0;
    // This loader both counts and throws, so the test can tell "not asked" from "asked and
    // failed".
    KeyCell broken([&calls]() -> SecretBytes {
        ++calls;
        throw Error("The credential store is unavailable: gone");
    });
    // 11 is one below the first threshold and 27 one below the second; 20 passes the first.
    const std::vector<std::uint8_t> eleven(11), twenty(20), twenty_seven(27);

    EXPECT_EQ(error_of([&] { open_sealed_file(broken, kRules, "a", eleven); }), "too short");
    EXPECT_EQ(error_of([&] { open_sealed_file(broken, kLabLikeRules, "a", twenty_seven); }), "too short");
    EXPECT_FALSE(broken.filled()) << "a too-short file must not load the key";
    EXPECT_EQ(calls, 0);

    // Past the threshold the key cell speaks.
    EXPECT_EQ(error_of([&] { open_sealed_file(broken, kRules, "a", twenty); }),
              "The credential store is unavailable: gone");

    // A vault-sized threshold lets 12..27 bytes through to authentication.
    KeyCell cell(fixed_key('a'));
    // Exactly 12 bytes passes the length check but leaves no room for a tag, and must end in the
    // ordinary failure, not in a read past the end.
    EXPECT_EQ(error_of([&] { open_sealed_file(cell, kRules, "a", std::vector<std::uint8_t>(12)); }),
              "not authentic");
    EXPECT_EQ(error_of([&] { open_sealed_file(cell, kRules, "a", twenty_seven); }), "not authentic");
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Opening it cuts off old content, which matters where one path is rewritten with shorter bytes.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                               static_cast<std::streamsize>(b.size()));
}

TEST(SealedFileRead, OpensWhereItWasReadAndRefusesLinksAndFolders) {
    testing::TempDir dir;
    KeyCell cell(fixed_key('k'));
    std::vector<std::uint8_t> plain(3u << 20);
    // The pattern repeats after 251 bytes, which does not divide a power of two, so blocks swapped
    // or repeated at such sizes would show up in the comparison.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i % 251);
    write_bytes(dir / "big.bin", seal_file(cell, kLabLikeRules, "1:big", plain));
    write_bytes(dir / "empty.bin", seal_file(cell, kLabLikeRules, "1:empty", {}));
    write_bytes(dir / "short.bin", std::vector<std::uint8_t>(27, 1));
    ASSERT_EQ(::symlink((dir / "big.bin").c_str(), (dir / "link.bin").c_str()), 0);

    SealedParts parts;
    ASSERT_EQ(read_sealed_file(dir / "big.bin", parts), 0);
    EXPECT_EQ(error_of([&] { open_sealed_parts(cell, kLabLikeRules, "1:other", parts); }), "not authentic");
    // Opening works inside the buffer that was read, so after the refused attempt the file is read
    // afresh before the right place is tried.
    ASSERT_EQ(read_sealed_file(dir / "big.bin", parts), 0);
    // Taken before opening and compared after it: the plaintext must lie where the ciphertext was
    // read, without a second 3 MiB buffer.
    const std::uint8_t* where = parts.text.data();
    open_sealed_parts(cell, kLabLikeRules, "1:big", parts);
    EXPECT_TRUE(std::ranges::equal(parts.text, plain));
    EXPECT_EQ(parts.text.data(), where);

    // The same parts held 3 MiB a moment ago; none of that may remain after an empty file is read.
    ASSERT_EQ(read_sealed_file(dir / "empty.bin", parts), 0);
    open_sealed_parts(cell, kLabLikeRules, "1:empty", parts);
    EXPECT_TRUE(parts.text.empty());

    // Reading does not judge the length. 27 bytes read without error, and opening then refuses
    // them as one short of 28.
    ASSERT_EQ(read_sealed_file(dir / "short.bin", parts), 0);
    EXPECT_EQ(error_of([&] { open_sealed_parts(cell, kLabLikeRules, "1:short", parts); }), "too short");

    // Trouble with the path comes back as an errno value, not an exception. A link is refused even
    // though its target is a good sealed file.
    EXPECT_EQ(read_sealed_file(dir / "link.bin", parts), ELOOP);
    EXPECT_EQ(read_sealed_file(dir.path(), parts), EISDIR);
    // A FIFO is refused before opening it could wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    EXPECT_EQ(read_sealed_file(dir / "fifo.bin", parts), EINVAL);
    EXPECT_EQ(read_sealed_file(dir / "absent.bin", parts), ENOENT);
}

// Reading and opening in one pass, for the small files read whole, the
// large ones read piece by piece and the largest read ahead on a thread of
// their own: the same answers as reading, then opening.
TEST(SealedFileRead, ReadAndOpenInOnePass) {
    testing::TempDir dir;
    std::atomic<int> loads = 0;
    KeyCell cell(fixed_key('k', &loads));
    // All rounds use the one path f.bin, so its content must be written before each call.
    const auto read_and_open = [&](std::string_view associated, SealedParts& parts) {
        return read_and_open_sealed_file(dir / "f.bin", cell, kLabLikeRules, associated, parts);
    };
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{3u << 20}, (std::size_t{6} << 20) + 5,
                             (std::size_t{9} << 20) + 3}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> plain(size);
        for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i % 251);
        const auto sealed = seal_file(cell, kLabLikeRules, "1:f", plain);

        // Another place, a changed tag, a byte changed in the middle of the
        // text or in its last piece, a file cut short or grown by a byte:
        // not authentic, and nothing of a half-opened text kept.
        std::vector<std::uint8_t> changed_tag = sealed;
        changed_tag.back() ^= 1;
        std::vector<std::uint8_t> changed_middle = sealed;
        std::vector<std::uint8_t> changed_last = sealed;
        if (size > 0) {
            // Byte 12 is the first after the nonce. For 1000 bytes of text this changes byte 512
            // of the file.
            changed_middle[12 + size / 2] ^= 0x40;
            // The last 16 bytes are the tag, so 17 from the end is the last text byte: for 1000
            // bytes, 1028 - 17 = 1011, which is 12 + 999.
            changed_last[sealed.size() - 17] ^= 1;
        }
        std::vector<std::uint8_t> cut(sealed.begin(), sealed.end() - 1);
        std::vector<std::uint8_t> grown = sealed;
        grown.push_back(0);
        const struct {
            const char* what;
            std::vector<std::uint8_t> bytes;
            std::string_view associated;
        } refused[] = {{"other place", sealed, "1:g"},         {"changed tag", changed_tag, "1:f"},
                       {"changed middle", changed_middle, "1:f"}, {"changed last piece", changed_last, "1:f"},
                       {"cut", cut, "1:f"},                     {"grown", grown, "1:f"}};
        write_bytes(dir / "f.bin", sealed);
        SealedParts parts;
        // The good file goes first and fills parts with plaintext, so the empty text after each
        // refusal shows that old content is cleared as well.
        ASSERT_EQ(read_and_open("1:f", parts), 0);
        EXPECT_TRUE(std::ranges::equal(parts.text, plain));
        for (const auto& r : refused) {
            // With size 0 the two text changes are skipped above, which leaves them equal to the
            // sealed file; they would open normally.
            if (r.bytes == sealed && r.associated == "1:f") continue;  // an empty text has no byte to change
            SCOPED_TRACE(r.what);
            write_bytes(dir / "f.bin", r.bytes);
            const std::string text = error_of([&] { read_and_open(r.associated, parts); });
            // Just the cut copy of an empty text falls below 28 bytes; the other refused files are
            // long enough to reach authentication.
            EXPECT_EQ(text, r.bytes.size() < 28 ? "too short" : "not authentic");
            EXPECT_TRUE(parts.text.empty());
        }
    }

    // Missing files, links and FIFOs answer before the key is asked for.
    KeyCell unused(fixed_key('u', &loads));
    // The second cell shares the counter with the first, so the count is noted here and must be
    // the same after the failures below.
    const int before = loads;
    SealedParts parts;
    EXPECT_EQ(read_and_open_sealed_file(dir / "absent.bin", unused, kLabLikeRules, "a", parts), ENOENT);
    ASSERT_EQ(::symlink((dir / "f.bin").c_str(), (dir / "link.bin").c_str()), 0);
    EXPECT_EQ(read_and_open_sealed_file(dir / "link.bin", unused, kLabLikeRules, "a", parts), ELOOP);
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    EXPECT_EQ(read_and_open_sealed_file(dir / "fifo.bin", unused, kLabLikeRules, "a", parts), EINVAL);
    write_bytes(dir / "short.bin", std::vector<std::uint8_t>(27, 1));
    // The length is checked before the key in the one-pass road too, so a short file does not load
    // it.
    EXPECT_EQ(error_of([&] { read_and_open_sealed_file(dir / "short.bin", unused, kLabLikeRules, "a", parts); }),
              "too short");
    EXPECT_EQ(loads, before);
}

// Pieces sealed together open as their concatenation, the same file as
// one plaintext would give; the buffer is sized to the sealed length.
TEST(SealedFile, PiecesSealAsOnePlaintext) {
    KeyCell cell(fixed_key('p'));
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end after the first byte.
    const std::vector<std::uint8_t> head = bytes(std::string_view("\x03\0\0\0key", 7)), value = bytes("a value"), none;
    const std::span<const std::uint8_t> pieces[] = {head, none, value};
    ByteBuffer sealed(100, 0xee);  // old bytes in a reused buffer do not matter
    seal_file_pieces(cell, kRules, "1:notes:ab", pieces, sealed);
    // 7 + 0 + 7 + 28 = 42: the buffer shrinks from its old 100 bytes, and the empty piece in the
    // middle adds nothing.
    EXPECT_EQ(sealed.size(), head.size() + value.size() + kSealOverhead);
    EXPECT_EQ(open_sealed_file(cell, kRules, "1:notes:ab", sealed), bytes(std::string_view("\x03\0\0\0keya value", 14)));
    EXPECT_EQ(error_of([&] { open_sealed_file(cell, kRules, "1:notes:ac", sealed); }), "not authentic");
}

TEST(KeyCell, LoadsOnceForConcurrentFirstAsks) {
    std::atomic<int> calls = 0;
    KeyCell cell(fixed_key('z', &calls));
    EXPECT_FALSE(cell.filled());
    std::vector<std::thread> threads;
    std::atomic<int> opened = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Sealing is what asks for the key, so the eight threads may all reach the unfilled
            // cell together. One load must serve them all.
            auto sealed = seal_file(cell, kRules, "x", bytes("p"));
            if (open_sealed_file(cell, kRules, "x", sealed) == bytes("p")) ++opened;
        });
    }
    // The counters are read after the joins, when no thread can still change them.
    for (auto& th : threads) th.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(opened, 8);
    EXPECT_TRUE(cell.filled());
}

TEST(KeyCell, KeepsTheFailureTextUntilTheEnd) {
    std::atomic<int> calls = 0;
    KeyCell cell([&calls]() -> SecretBytes {
        ++calls;
        throw Error("The stored encryption key is malformed");
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(error_of([&] { seal_file(cell, kRules, "x", bytes("p")); }),
                  "The stored encryption key is malformed");
        // 40 bytes is above the threshold of 12, so this call gets as far as the key and meets the
        // kept failure.
        EXPECT_EQ(error_of([&] { open_sealed_file(cell, kRules, "x", std::vector<std::uint8_t>(40)); }),
                  "The stored encryption key is malformed");
    }
    // Six asks, three to seal and three to open, ran the loader once; the later ones got the
    // stored text.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velquor::offline_keys
