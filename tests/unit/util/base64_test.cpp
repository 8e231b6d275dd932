#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/error.hpp"

using velquor::base64_decode;
using velquor::base64_encode;

namespace {
std::string decode_text(std::string_view s) {
    const auto bytes = base64_decode(s);
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

TEST(Base64, Rfc4648VectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(decode_text(encoded), plain) << encoded;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(decode_text(base64_encode(all)), all);
}

TEST(Base64, StrictDecoderRejects) {
    const char* bad[] = {
        "Zg",            // length not a multiple of 4
        "Zg=",           // same
        "Zm9v\nYmFy",    // line break inside
        " Zm9v",         // white space around
        "Zm9 ",          // white space inside
        "Zm9vYmF-",      // URL-safe alphabet
        "Zm_v",          // same
        "Zg==Zm9v",      // padding before the end
        "Z===",          // too much padding
        "====",          // padding only
        "Zm=v",          // "=" inside the last quad
        "Zh==",          // unused bits not zero
        "Zm9=",          // same, one "="
    };
    for (const char* text : bad) {
        EXPECT_THROW(base64_decode(text), velquor::Error) << text;
    }
    try {
        base64_decode("Zm9vYmF-");
        FAIL();
    } catch (const velquor::Error& e) {
        EXPECT_EQ(e.full_text(), "invalid base64 symbol 45 at offset 7");
    }
}
