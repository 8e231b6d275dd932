/*
 * Checks SHA-256 and MD5 against published values, then uses the one-shot forms as the reference
 * for the streaming objects and the file digests. A streaming object takes updates until
 * finish_hex(), after which it refuses more.
 */
#include "crypto/digest.hpp"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.hpp"
#include "util/error.hpp"

namespace velquor::crypto {
namespace {

TEST(Digest, KnownValues) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, StreamInPiecesEqualsOneShot) {
    std::string data;
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>(i * 31));
    Sha256 sha;
    Md5 md5;
    // 997 is no multiple of the 64-byte hash block, so the pieces straddle block edges; substr()
    // shortens the last one to 300 bytes.
    for (std::size_t at = 0; at < data.size(); at += 997) {
        sha.update(std::string_view(data).substr(at, 997));
        md5.update(std::string_view(data).substr(at, 997));
    }
    EXPECT_EQ(sha.finish_hex(), sha256_hex(data));
    EXPECT_EQ(md5.finish_hex(), md5_hex(data));
    EXPECT_THROW(sha.update(std::string_view("more")), Error);
}

TEST(Digest, FileDigestAcrossSeveralBlocks) {
    testing::TempDir dir;
    std::string data(3 * 1024 * 1024 + 7, '\0');
    // The period 251 shares no factor with a power of two, so file blocks read twice or out of
    // order would change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    testing::write_file(dir / "big.bin", data);
    testing::write_file(dir / "empty.bin", "");
    EXPECT_EQ(sha256_file_hex(dir / "big.bin"), sha256_hex(data));
    EXPECT_EQ(md5_file_hex(dir / "big.bin"), md5_hex(data));
    EXPECT_EQ(sha256_file_hex(dir / "empty.bin"), sha256_hex(""));
}

TEST(Digest, UnreadableFileGivesTheSystemText) {
    testing::TempDir dir;
    try {
        sha256_file_hex(dir / "missing.bin");
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_EQ(e.full_text(), "No such file or directory (os error 2)");
    }
    EXPECT_THROW(sha256_file_hex(dir.path()), Error);  // a folder cannot be read as a file
}

}  // namespace
}  // namespace velquor::crypto
