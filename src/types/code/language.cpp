/*
 * Turns a name from outside into a Language through kAliases, and a Language into its display name
 * or toolchain word through kRows.
 */
#include "types/code/language.hpp"

#include <cctype>
#include <string>

namespace velquor::code {
namespace {

struct Row {
    std::string_view name;
    std::string_view word;
};

// Indexed by the enum's value, so the rows must keep the order of Language: JavaScript is 3 and
// finds "node".
constexpr Row kRows[] = {
    {"C", "gcc"},     {"Cpp", "gcc"},       {"Java", "java"},         {"JavaScript", "node"},
    {"PHP", "php"},   {"Python", "python"}, {"PythonML", "python"},
};

struct Alias {
    std::string_view text;
    Language language;
};

// Each text must be lower case, since the name is lowered before the comparison.
constexpr Alias kAliases[] = {
    {"c", Language::C},           {"cpp", Language::Cpp},           {"c++", Language::Cpp},
    {"java", Language::Java},     {"js", Language::JavaScript},     {"javascript", Language::JavaScript},
    {"php", Language::PHP},       {"python", Language::Python},     {"pythonml", Language::PythonML},
};

}  // namespace

std::optional<Language> parse_language(std::string_view name) {
    std::string lower(name);
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Alias& a : kAliases)
        if (a.text == lower) return a.language;
    return std::nullopt;
}

std::string_view language_name(Language language) { return kRows[static_cast<std::size_t>(language)].name; }
std::string_view folder_word(Language language) { return kRows[static_cast<std::size_t>(language)].word; }

}  // namespace velquor::code
