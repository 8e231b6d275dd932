/*
 * Checks which content coding names and lists are recognised, and that decoding stops at a
 * caller's size limit. Failures are compared as text: one helper runs the decoder and gives back
 * either the error's full text or a fixed marker for success.
 */
#include "net/content_coding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/deflated.hpp"
#include "util/error.hpp"

namespace velquor::net {
namespace {

std::vector<std::uint8_t> gzipped(const std::string& text) {
    const std::string packed = velquor::testing::gzipped(text);
    return {packed.begin(), packed.end()};
}

// An exception that is not an Error passes through and fails the test.
std::string error_of(std::string_view coding, const std::vector<std::uint8_t>& body, std::size_t max) {
    try {
        decode_content(coding, body, max);
    } catch (const Error& e) {
        return e.full_text();
    }
    return "(decoded)";
}

TEST(ContentCoding, KnownCodingsAndLists) {
    // Case and surrounding spaces do not matter. One unknown or empty element spoils a list, as in
    // "gzip,".
    for (const char* known : {"gzip", "X-GZIP", "deflate", "br", "identity", "gzip, br", " br "})
        EXPECT_TRUE(is_known_content_coding(known)) << known;
    for (const char* unknown : {"zstd", "compress", "", "gzip,", "gzip, zstd"})
        EXPECT_FALSE(is_known_content_coding(unknown)) << unknown;
    EXPECT_EQ(error_of("zstd", {1, 2}, 100), "the content coding zstd is not known");
}

// A small stored file that would grow past the limit is refused while it is
// decoded, without the whole result being made.
TEST(ContentCoding, OutputIsBoundedAndTrailingBytesAreRefused) {
    const auto bomb = gzipped(std::string(8 * 1024 * 1024, '\0'));
    EXPECT_LT(bomb.size(), 64u * 1024);
    EXPECT_EQ(error_of("gzip", bomb, 1024 * 1024), "the decoded content is longer than 1048576 bytes");
    // The limit is inclusive.
    EXPECT_EQ(decode_content("gzip", bomb, 8 * 1024 * 1024).size(), 8u * 1024 * 1024);

    auto tail = gzipped("text");
    tail.push_back('x');  // not a gzip member
    // Four decoded bytes are far below 100, so only the extra byte can cause the refusal.
    EXPECT_NE(error_of("gzip", tail, 100), "(decoded)");
    EXPECT_EQ(error_of("identity", {1, 2, 3}, 2), "the decoded content is longer than 2 bytes");
}

}  // namespace
}  // namespace velquor::net
