#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/ai_backend/probe_checks.hpp"

namespace velquor::ai_backend {
namespace {

TEST(ProbeChecks, MostlyPrintable) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {" \t\n\r ", false},
        {"\xE3\x80\x80 \xC2\xA0", false},  // Unicode spaces only
        {"Hello, world! This is a reply.", true},
        {"  padded reply\n", true},
        {"abcdefg\x01\x02\x03", false},       // 3 of 10 are control characters
        {"abcdefgh\x01\x02", true},           // exactly 80 %
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", false},  // Cyrillic letters
        {"cafe\xC3\xA9", true},               // 4 of 5 printable
        {"caf\xC3\xA9", false},                // 3 of 4
        {"ab\xFF\xFE\xFD", false},            // invalid bytes count as characters
        {"tab\tand\nlines", true},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(mostly_printable(text), expected) << text;
}

}  // namespace
}  // namespace velquor::ai_backend
