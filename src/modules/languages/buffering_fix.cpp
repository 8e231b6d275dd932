/*
 * Scans C or C++ text by hand to find where the body of main opens, to splice lines in there and
 * to tell whether a wanted header is included. The skip helpers take an index and give back the
 * index past what they skipped, and the two larger scans step over comments and quoted text
 * through the same helper. Positions are byte offsets, so one from buffering_fix_position must be
 * used on the very same text, before another edit shifts it.
 */
#include "modules/languages/buffering_fix.hpp"

#include <algorithm>
#include <cctype>

namespace velquor::languages {
namespace {

// The cast is needed because std::isalnum is undefined for negative values, which a signed char
// gives for bytes above 127.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Past a comment or a literal that starts at i, or i itself when none does.
std::size_t skip_non_code(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    if (s.compare(i, 2, "//") == 0) {
        const std::size_t end = s.find('\n', i);
        // The line feed itself is left unread, because includes_any_header has to meet it to know
        // that a new line begins.
        return end == std::string_view::npos ? n : end;
    }
    if (s.compare(i, 2, "/*") == 0) {
        const std::size_t end = s.find("*/", i + 2);
        return end == std::string_view::npos ? n : end + 2;
    }
    if (s[i] == '"' || s[i] == '\'') {
        const char quote = s[i];
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal. That step can carry j one past the end, hence the clamp to n. A line feed ends
        // the scan too, so an unclosed quote can't swallow the rest of the source.
        std::size_t j = i + 1;
        while (j < n && s[j] != quote && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
        return j < n ? j + 1 : n;
    }
    return i;
}

// Past white space and comments.
std::size_t skip_blank(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0 || s.compare(i, 2, "/*") == 0) {
            i = skip_non_code(s, i);
        } else {
            break;
        }
    }
    return i;
}

// From the "(" at i: past its matching ")", or none.
std::optional<std::size_t> skip_parens(std::string_view s, std::size_t i) {
    // Expects s[i] to be "(", which brings depth to 1. For "(int (*f)(void))" the depth goes 1, 2,
    // 1, 2, 1, 0, and only the last ")" returns.
    int depth = 0;
    while (i < s.size()) {
        const std::size_t j = skip_non_code(s, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i + 1;
        ++i;
    }
    return std::nullopt;
}

// main's definition: the name, its parameter list, then its body's "{".
std::optional<std::size_t> find_main_definition(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t j = skip_non_code(s, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (!ident_char(s[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && ident_char(s[end])) ++end;
        // The whole identifier is compared, so "domain" and "main2" don't match. A prototype or a
        // call has no "{" after its ")", and the search then goes on behind the name.
        if (s.substr(i, end - i) == "main") {
            std::size_t k = skip_blank(s, end);
            if (k < s.size() && s[k] == '(') {
                if (auto after = skip_parens(s, k)) {
                    k = skip_blank(s, *after);
                    if (k < s.size() && s[k] == '{') return k + 1;
                }
            }
        }
        i = end;
    }
    return std::nullopt;
}

bool blank_in_line(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool includes_any_header(std::string_view s, std::span<const std::string_view> headers) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    bool line_start = true;
    while (i < n) {
        if (line_start) {
            line_start = false;
            while (i < n && blank_in_line(s[i])) ++i;
            if (i < n && s[i] == '#') {
                std::size_t k = i + 1;
                while (k < n && blank_in_line(s[k])) ++k;
                if (s.compare(k, 7, "include") == 0) {
                    k += 7;
                    while (k < n && blank_in_line(s[k])) ++k;
                    if (k < n && (s[k] == '<' || s[k] == '"')) {
                        const char close = s[k] == '<' ? '>' : '"';
                        const char stops[] = {close, '\n'};
                        // A line feed found before the closing mark means the name is not closed
                        // on this line. The explicit length 2 is needed as stops has no
                        // terminating null.
                        const std::size_t end = s.find_first_of(std::string_view(stops, 2), k + 1);
                        if (end != std::string_view::npos && s[end] == close) {
                            const std::string_view name = s.substr(k + 1, end - k - 1);
                            for (std::string_view h : headers)
                                if (name == h) return true;
                        }
                    }
                }
                // The rest of the directive's line.
                const std::size_t eol = s.find('\n', i);
                if (eol == std::string_view::npos) return false;
                i = eol;
                continue;
            }
            continue;
        }
        const std::size_t j = skip_non_code(s, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (s[i] == '\n') line_start = true;
        ++i;
    }
    return false;
}

std::optional<std::size_t> buffering_fix_position(std::string_view source) {
    if (auto pos = find_main_definition(source)) return pos;
    // Reached for forms the strict search rejects: in "auto main() -> int {" a "-" follows the
    // ")", so the first "{" after the name is taken instead.
    const std::size_t main = source.find("main");
    if (main == std::string_view::npos) return std::nullopt;
    const std::size_t brace = source.find('{', main);
    if (brace == std::string_view::npos) return std::nullopt;
    return brace + 1;
}

std::string insert_buffering_fix(std::string_view source, std::size_t pos, std::string_view lines) {
    const std::string_view before = source.substr(0, pos);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_end = before.rfind('\n');
    const std::string_view head = before.substr(last_end == std::string_view::npos ? 0 : last_end + 1);
    const std::string directive = "#line " + std::to_string(line) + "\n";
    std::string out;
    out.reserve(source.size() + lines.size() + directive.size() + head.size());
    out.append(before);
    out.append(lines);
    out.append(directive);
    for (char c : head) out.push_back(c == '\t' ? '\t' : ' ');
    out.append(source.substr(pos));
    return out;
}

}  // namespace velquor::languages
