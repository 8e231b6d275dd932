#include "modules/process_manager/output_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velquor::process_manager::detail::OutputBuffer;

// Each step: a read ("" = a quiet spell, "<end>" = end of stream) and what
// is sent right after it.
struct Step {
    std::string read;
    std::optional<std::string> sent;
};

TEST(OutputBuffer, SendsAtLineEndsSizeQuietAndEnd) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::vector<Step>> cases = {
        {{"a\nb", "a\nb"}, {"", std::nullopt}},                   // all of a read, text after the line end too
        {{std::string(3000, 'x'), std::nullopt}, {std::string(2000, 'y'), std::string(3000, 'x') + std::string(2000, 'y')}},
        {{std::string(5000, 'x'), std::string(5000, 'x')}},
        {{std::string(4096, 'x'), std::nullopt}, {"", std::string(4096, 'x')}},
        {{"Name? ", std::nullopt}, {"", "Name? "}, {"", std::nullopt}},
        {{"tail", std::nullopt}, {"<end>", "tail"}},
        {{"\xC3", std::nullopt}, {"", std::nullopt}, {"\xA9\n", "\xC3\xA9\n"}},  // a cut character waits
        {{"ab\xE2\x82", std::nullopt}, {"", "ab"}, {"\xAC!", std::nullopt}, {"", "\xE2\x82\xAC!"}},
        {{"a\xFF" "b\n", "a" + fffd + "b\n"}},
        {{"x\xC3", std::nullopt}, {"<end>", "x" + fffd}},       // at the end nothing more can come
        {{"\xC3" "a\n", fffd + "a\n"}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        OutputBuffer b;
        for (std::size_t s = 0; s < cases[c].size(); ++s) {
            const Step& step = cases[c][s];
            std::optional<std::string> got = step.read.empty() ? b.on_quiet()
                                             : step.read == "<end>" ? b.finish()
                                                                    : b.add(step.read);
            EXPECT_EQ(got, step.sent) << "case " << c << " step " << s;
        }
    }
}

TEST(OutputBuffer, TimesReadsOnlyWhileSomethingWaits) {
    OutputBuffer b;
    EXPECT_FALSE(b.has_unsent());
    (void)b.add("abc");
    EXPECT_TRUE(b.has_unsent());
    (void)b.on_quiet();
    EXPECT_FALSE(b.has_unsent());
    (void)b.add("\xC3");  // only a cut character: nothing to time
    (void)b.on_quiet();
    EXPECT_FALSE(b.has_unsent());
}

}  // namespace
