// The Java runner's class name: the public class the code declares.
#include "modules/languages/java.hpp"

#include <algorithm>
#include <regex>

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

}  // namespace

std::optional<std::string> find_public_class(std::string_view source) {
    static const std::regex pattern(R"(public\s+class\s+([A-Za-z0-9_]+))");
    const std::string code = code_only(source);
    std::smatch m;
    if (std::regex_search(code, m, pattern)) return m[1].str();
    return std::nullopt;
}

std::string java_class_name(std::string_view source) { return find_public_class(source).value_or("Main"); }

}  // namespace velquor::languages
