// The Java runner's class names: what the source file is called and which
// class is started.
#include "modules/languages/java.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace velquor::languages {
namespace {

// The source with every comment and every string, text-block and character
// literal blanked out (line ends kept), so that only code is searched. A
// comment counts as white space between words, as the compiler reads it.
std::string code_only(std::string_view s) {
    std::string out(s);
    const std::size_t n = s.size();
    const auto blank = [&out](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    std::size_t i = 0;
    while (i < n) {
        std::size_t end = i;
        if (s.compare(i, 2, "//") == 0) {
            end = s.find('\n', i);
            if (end == std::string_view::npos) end = n;
        } else if (s.compare(i, 2, "/*") == 0) {
            end = s.find("*/", i + 2);
            end = end == std::string_view::npos ? n : end + 2;
        } else if (s.compare(i, 3, "\"\"\"") == 0) {
            end = i + 3;
            while (end < n && s.compare(end, 3, "\"\"\"") != 0) end += s[end] == '\\' ? 2 : 1;
            end = std::min(n, end + 3);
        } else if (s[i] == '"' || s[i] == '\'') {
            const char quote = s[i];
            end = i + 1;
            while (end < n && s[end] != quote && s[end] != '\n') end += s[end] == '\\' ? 2 : 1;
            end = std::min(n, end + 1);
        } else {
            ++i;
            continue;
        }
        blank(i, end);
        i = end;
    }
    return out;
}

bool word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || std::isalnum(b) || c == '_' || c == '$';
}

bool is_word(std::string_view token) { return !token.empty() && word_byte(token.front()); }

// Words and marks of the code, in order: identifiers (Java's letters go
// beyond ASCII: every byte of a UTF-8 sequence counts as a letter, `$` and
// `_` too), numbers, and each other character on its own.
std::vector<std::string_view> tokens_of(std::string_view code) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < code.size()) {
        if (std::isspace(static_cast<unsigned char>(code[i]))) {
            ++i;
        } else if (word_byte(code[i])) {
            std::size_t end = i;
            while (end < code.size() && word_byte(code[end])) ++end;
            out.push_back(code.substr(i, end - i));
            i = end;
        } else {
            out.push_back(code.substr(i++, 1));
        }
    }
    return out;
}

bool is_type_keyword(std::string_view t) { return t == "class" || t == "interface" || t == "enum" || t == "record"; }

struct TopLevelType {
    std::string name;
    bool is_public = false;
    bool has_main = false;
};

struct Declarations {
    std::string package;  // "a.b", or empty
    std::vector<TopLevelType> types;
};

// The package and the top-level types of the code, with which of them
// declare `public static void main`. Annotations are skipped whole, their
// arguments included, so braces inside them are no body.
Declarations declarations_of(std::string_view code) {
    const std::vector<std::string_view> t = tokens_of(code);
    Declarations found;
    std::size_t depth = 0;
    bool seen_public = false;       // among the modifiers of what is declared next at the top level
    bool member_static = false;     // the same for a member of a top-level type's body
    bool member_public = false;
    std::optional<std::size_t> open;  // the top-level type whose body is open
    std::optional<std::size_t> pending;  // declared, body not open yet
    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string_view tok = t[i];
        if (tok == "@" && i + 1 < t.size() && t[i + 1] != "interface") {
            ++i;  // the annotation's name, dotted
            while (i + 2 < t.size() && t[i + 1] == ".") i += 2;
            if (i + 1 < t.size() && t[i + 1] == "(") {
                std::size_t parens = 0;
                for (++i; i < t.size(); ++i) {
                    if (t[i] == "(") ++parens;
                    if (t[i] == ")" && --parens == 0) break;
                }
            }
            continue;
        }
        if (tok == "{") {
            if (depth == 0 && pending) open = std::exchange(pending, std::nullopt);
            ++depth;
            member_static = member_public = seen_public = false;
            continue;
        }
        if (tok == "}") {
            if (depth > 0) --depth;
            if (depth == 0) open.reset();
            member_static = member_public = seen_public = false;
            continue;
        }
        if (tok == ";") {
            member_static = member_public = seen_public = false;
            continue;
        }
        if (depth == 0) {
            if (tok == "package" && found.types.empty() && found.package.empty()) {
                // Names joined by single dots; anything else is no package
                // (javac refuses it anyway) and never becomes a path.
                std::string name;
                bool valid = true, name_next = true;
                for (++i; i < t.size() && t[i] != ";"; ++i, name_next = !name_next) {
                    valid = valid && (name_next ? is_word(t[i]) : t[i] == ".");
                    name += t[i];
                }
                if (valid && !name_next) found.package = std::move(name);
                continue;
            }
            if (tok == "public") seen_public = true;
            if (is_type_keyword(tok) && i + 1 < t.size() && is_word(t[i + 1]) && !pending) {
                found.types.push_back({std::string(t[i + 1]), seen_public, false});
                pending = found.types.size() - 1;
                ++i;
            }
        } else if (depth == 1 && open) {
            if (tok == "static") member_static = true;
            if (tok == "public") member_public = true;
            if (tok == "main" && i > 0 && t[i - 1] == "void" && i + 1 < t.size() && t[i + 1] == "(" &&
                member_static && member_public)
                found.types[*open].has_main = true;
        }
    }
    return found;
}

}  // namespace

JavaProgram java_program(std::string_view source) {
    const Declarations d = declarations_of(code_only(source));
    const TopLevelType* public_type = nullptr;
    const TopLevelType* with_main = nullptr;
    for (const TopLevelType& type : d.types) {
        if (type.is_public && !public_type) public_type = &type;
        if (type.has_main && !with_main) with_main = &type;
    }
    if (public_type && public_type->has_main) with_main = public_type;
    JavaProgram program;
    program.file_class = public_type ? public_type->name : with_main ? with_main->name : "Main";
    const std::string& started = with_main ? with_main->name : program.file_class;
    program.main_class = d.package.empty() ? started : d.package + "." + started;
    return program;
}

std::filesystem::path JavaProgram::class_file() const {
    std::string relative = main_class;
    std::replace(relative.begin(), relative.end(), '.', '/');
    return relative + ".class";
}

}  // namespace velquor::languages
