#pragma once
// The seven languages learners' programs are written in. The order is fixed:
// a language's position indexes the per-language tables of the runners and
// of the toolchain store.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velquor::code {

enum class Language : std::uint8_t { C, Cpp, Java, JavaScript, PHP, Python, PythonML };

inline constexpr Language kAllLanguages[] = {Language::C,   Language::Cpp,    Language::Java,    Language::JavaScript,
                                             Language::PHP, Language::Python, Language::PythonML};

// The name the front end sends, compared as a whole after lower-casing:
// "c", "cpp"/"c++", "java", "js"/"javascript", "php", "python", "pythonml".
std::optional<Language> parse_language(std::string_view name);

// The variant's name ("C", "Cpp", ... "PythonML"), for log lines and errors.
std::string_view language_name(Language language);

// The toolchain word: "gcc" (C and Cpp), "java", "node", "php", "python"
// (Python and PythonML). It names the toolchain's folder and its marker and
// the toolchain in the learner's messages.
std::string_view folder_word(Language language);

}  // namespace velquor::code
