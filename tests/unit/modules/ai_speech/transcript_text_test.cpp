// From the engine's raw segments to the learner's one line.
#include "modules/ai_speech/transcript_text.hpp"

#include <gtest/gtest.h>

namespace {

using velquor::ai_speech::clean_transcript;
using velquor::ai_speech::normalize_spaces;

// Checks how raw segment text becomes one line, by pairs of input and result. Square brackets are
// removed wherever they stand, nested ones included, and an unclosed one drops all that follows,
// later lines too. Round brackets go only when they fill a whole line.
TEST(CleanTranscript, PairsOfRawAndCleaned) {
    const std::pair<const char*, const char*> cases[] = {
        {" [BLANK_AUDIO]\n", ""},
        {"", ""},
        {" (wind blowing)\n Hello there.\n", "Hello there."},
        {"a [b [c] d] e\n", "a e"},
        {"a ] b\n", "a b"},
        {"left [unclosed rest\nnext line\n", "left"},
        {"(\n", "("},
        {"(laughs) yes\nyes (laughs)\n", "(laughs) yes yes (laughs)"},
        {"()\nkept\n", "kept"},
        {"one\r\ntwo\r\n", "one two"},
        {"\n\nwords\n\n", "words"},
        {"\u00a0(music)\u3000\nA\u2003 B\n", "A B"},
        {" caf\u00e9\tau\u00a0lait \n", "caf\u00e9 au lait"},
    };
    for (const auto& [raw, cleaned] : cases) EXPECT_EQ(clean_transcript(raw), cleaned) << raw;
}

TEST(CleanTranscript, NormalizeSpaces) {
    // Unicode spaces such as U+2028 count as spaces, so runs of them collapse to one.
    EXPECT_EQ(normalize_spaces("  a \n\t b\u2028c  "), "a b c");
    EXPECT_EQ(normalize_spaces(" \u0085 "), "");
    EXPECT_EQ(normalize_spaces("\xef\xbf\xbd x"), "\xef\xbf\xbd x");
}

}  // namespace
