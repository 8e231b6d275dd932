/*
 * Runs one table of texts through both decoders: the lenient one keeps a broken escape as it
 * stands, the strict one gives nothing for the whole text.
 */
#include "util/percent_decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using velquor::percent_decode;
using velquor::percent_decode_strict;

TEST(PercentDecode, EscapesBecomeBytesAndABrokenOneStaysOrIsRefused) {
    struct Case {
        std::string in;
        std::string lenient;
        std::optional<std::string> strict;
    };
    // In "%%41" the first percent sign has no two hex digits after it and stays; decoding goes on
    // at the next character, where %41 gives A.
    const Case cases[] = {
        {"a%20b", "a b", "a b"},
        {"%2f%2F", "//", "//"},
        {"%00", std::string(1, '\0'), std::string(1, '\0')},
        {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"a+b", "a+b", "a+b"},
        {"%41", "A", "A"},
        {"100%", "100%", std::nullopt},
        {"%4", "%4", std::nullopt},
        {"%zz1", "%zz1", std::nullopt},
        {"%%41", "%A", std::nullopt},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percent_decode(c.in), c.lenient);
        EXPECT_EQ(percent_decode_strict(c.in), c.strict);
    }
}
