#include "util/read_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace velquor {
namespace {

constexpr std::size_t kReadPiece = 4096;

std::string numbered_text(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

UniqueFd open_for_test(const std::filesystem::path& file, int flags = O_RDONLY) {
    UniqueFd fd(::open(file.c_str(), flags | O_CLOEXEC));
    EXPECT_TRUE(fd);
    return fd;
}

const ReadAhead::Mode kReadModes[] = {ReadAhead::Mode::own_thread, ReadAhead::Mode::callers_thread};

// Every piece in order, whole but the last, the buffer filled from the
// offset on: on the reader's thread (held back by a lead of two pieces) and
// on the caller's, for sizes around a piece's.
TEST(ReadAhead, HandsOverThePiecesInOrderAndWhole) {
    testing::TempDir dir;
    constexpr off_t kOffset = 7;
    for (const ReadAhead::Mode mode : kReadModes) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kReadPiece - 1, kReadPiece, 40 * kReadPiece + 5}) {
            SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << ", " << size << " bytes");
            const std::string content = numbered_text(kOffset + size + 3);
            testing::write_file(dir / "f", content);
            const UniqueFd fd = open_for_test(dir / "f");
            std::vector<std::uint8_t> into(size, 0xee);
            ReadAhead ahead(fd.get(), kOffset, into, kReadPiece, 2 * kReadPiece, mode);
            std::size_t done = 0;
            for (;;) {
                const auto piece = ahead.next();
                ASSERT_TRUE(piece.has_value());
                if (piece->empty()) break;
                EXPECT_EQ(piece->data(), into.data() + done);
                EXPECT_EQ(piece->size(), std::min(kReadPiece, size - done));
                done += piece->size();
            }
            EXPECT_EQ(done, size);
            EXPECT_TRUE(ahead.next().has_value()) << "the end stays the end";
            EXPECT_EQ(std::string(into.begin(), into.end()), content.substr(kOffset, size));
        }
    }
}

// A file that ends early or a read that fails: the pieces before, then
// nothing, with 0 or the errno, and nothing after that.
TEST(ReadAhead, AnEarlyEndOrAFailedReadStopsThePieces) {
    testing::TempDir dir;
    testing::write_file(dir / "short", numbered_text(10 * kReadPiece + 100));
    for (const ReadAhead::Mode mode : kReadModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        {
            const UniqueFd fd = open_for_test(dir / "short");
            std::vector<std::uint8_t> into(20 * kReadPiece);
            ReadAhead ahead(fd.get(), 0, into, kReadPiece, 4 * kReadPiece, mode);
            std::size_t whole = 0;
            while (const auto piece = ahead.next()) {
                ASSERT_FALSE(piece->empty());
                ++whole;
            }
            EXPECT_EQ(whole, 10u);
            EXPECT_EQ(ahead.error(), 0);
            EXPECT_FALSE(ahead.next().has_value());
        }
        {
            // Open for writing only: every read fails with EBADF.
            const UniqueFd fd = open_for_test(dir / "short", O_WRONLY);
            std::vector<std::uint8_t> into(20 * kReadPiece);
            ReadAhead ahead(fd.get(), 0, into, kReadPiece, 4 * kReadPiece, mode);
            EXPECT_FALSE(ahead.next().has_value());
            EXPECT_EQ(ahead.error(), EBADF);
            EXPECT_FALSE(ahead.next().has_value());
        }
    }
}

// The reader keeps within its lead of the piece the caller is on, and once
// stopped writes nothing more: the buffer past the lead is as it was.
TEST(ReadAhead, TheReaderKeepsWithinItsLeadAndStopsWhenTold) {
    testing::TempDir dir;
    testing::write_file(dir / "f", numbered_text(64 * kReadPiece));
    const UniqueFd fd = open_for_test(dir / "f");
    std::vector<std::uint8_t> into(64 * kReadPiece, 0xee);
    ReadAhead ahead(fd.get(), 0, into, kReadPiece, 3 * kReadPiece);
    ASSERT_TRUE(ahead.has_own_thread());
    ASSERT_TRUE(ahead.next().has_value());
    ASSERT_TRUE(ahead.next().has_value());  // on piece 1: the reader may take up to piece 3
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ahead.stop();
    EXPECT_TRUE(std::all_of(into.begin() + 4 * kReadPiece, into.end(), [](std::uint8_t b) { return b == 0xee; }));
    // The caller goes on alone after a stop.
    std::size_t done = 2 * kReadPiece;
    while (const auto piece = ahead.next()) {
        if (piece->empty()) break;
        done += piece->size();
    }
    EXPECT_EQ(done, into.size());
    EXPECT_EQ(std::string(into.begin(), into.end()), numbered_text(64 * kReadPiece));
}

}  // namespace
}  // namespace velquor
