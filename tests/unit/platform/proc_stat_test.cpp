/*
 * Feeds hand-written stat lines to the proc_stat readers and checks which field they pick, without
 * starting a process. The command name may itself hold spaces, parentheses and line breaks, so
 * fields are counted from the last closing parenthesis. Lines that are malformed or too short must
 * give nothing, not a wrong number.
 */
#include "platform/keeper/shared/proc_stat.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velquor::platform;

namespace {

// A stat line of pid 42 whose command name is `name`, its field 4 (the
// parent) 7 and its field 22 (the start) `start`.
std::string stat_line(const std::string& name, const std::string& start) {
    std::string line = "42 (" + name + ") S 7";
    // Fields 5 to 21 hold their own numbers, so a reader that is off by one returns 21 or 23
    // instead of `start`.
    for (int field = 5; field < 22; ++field) line += " " + std::to_string(field);
    return line + " " + start + " 23 24\n";
}

}  // namespace

TEST(ProcStat, CountsFieldsAfterTheLastParenthesisOfTheName) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<std::uint64_t> start;
    };
    const Case cases[] = {
        {"a plain name", stat_line("sleep", "9876543210"), 9876543210u},
        {"a name with spaces and parentheses", stat_line("a) S 1 2 (b", "55"), 55u},
        {"a name ending in a parenthesis", stat_line("x)", "56"), 56u},
        {"a name with a line break", stat_line("two\nlines", "57"), 57u},
        {"the last field", "1 (n) S 7 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 58", 58u},
        {"too few fields", "1 (n) S 1 2 3", std::nullopt},
        {"no name", "1 n S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 59", std::nullopt},
        {"a start that is no number", stat_line("n", "5x"), std::nullopt},
        {"a negative start", stat_line("n", "-5"), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proc_stat_start_ticks(c.line), c.start) << c.what;
        if (c.start) {
            // For the name "a) S 1 2 (b", counting from the first closing parenthesis would give 1
            // here, not 7.
            EXPECT_EQ(proc_stat_number(c.line, 4), 7u) << c.what;
        }
    }
    EXPECT_EQ(proc_stat_field(stat_line("n", "1"), 3), "S");
    EXPECT_FALSE(proc_stat_field(stat_line("n", "1"), 2)) << "fields before the state are not counted";
}
