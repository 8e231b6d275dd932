/*
 * Checks the table from language names to enum values, and the name and folder word each value
 * gives back.
 */
#include "types/code/language.hpp"

#include <gtest/gtest.h>

using velquor::code::Language;
using velquor::code::parse_language;

// Letter case is ignored but the whole name must match: CpP gives Cpp, while a space at either end
// or an added version, as in python3, gives no value.
TEST(Language, ParseTable) {
    const std::pair<const char*, std::optional<Language>> cases[] = {
        {"c", Language::C},          {"C", Language::C},
        {"cpp", Language::Cpp},      {"C++", Language::Cpp},          {"CpP", Language::Cpp},
        {"Java", Language::Java},    {"js", Language::JavaScript},    {"JavaScript", Language::JavaScript},
        {"PHP", Language::PHP},      {"PYTHON", Language::Python},    {"PythonML", Language::PythonML},
        {" python", std::nullopt},   {"python ", std::nullopt},       {"py", std::nullopt},
        {"python3", std::nullopt},   {"", std::nullopt},              {"node", std::nullopt},
        {"c#", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(parse_language(name), want) << name;
}

// A folder word need not parse back: JavaScript gives node, which parse_language refuses, and the
// word for PythonML does not show the ML.
TEST(Language, NamesAndFolderWords) {
    EXPECT_EQ(velquor::code::language_name(Language::PythonML), "PythonML");
    EXPECT_EQ(velquor::code::language_name(Language::Cpp), "Cpp");
    EXPECT_EQ(velquor::code::folder_word(Language::Cpp), "gcc");
    EXPECT_EQ(velquor::code::folder_word(Language::JavaScript), "node");
    EXPECT_EQ(velquor::code::folder_word(Language::PythonML), "python");
}
