/*
 * Detects an answer stuck on one line and shortens it to a single copy of that line. The test
 * reads only the end of the text, so it suits repeated use on a growing answer, while the cut
 * splits the whole text and relies on the test having succeeded. The line functions return views
 * into the caller's text, which must outlive them.
 */
#include "modules/ai_chat/repetition_cut.hpp"

#include <optional>

#include "util/utf8.hpp"

namespace velquor::ai_chat {
namespace {

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives no
// lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(without_cr(text.substr(start)));
            break;
        }
        lines.push_back(without_cr(text.substr(start, lf - start)));
        start = lf + 1;
    }
    return lines;
}

std::vector<std::string_view> last_nonblank_lines(std::string_view text) {
    std::vector<std::string_view> out;
    // Walk backwards so a long answer costs only its last few lines.
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;  // a final line feed starts no line
    while (out.size() < 5) {
        // `end` is 0 when the text begins with a line feed; `end - 1` would then wrap around and
        // restart the search from the end of the text.
        const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
        const std::string_view trimmed = trim_unicode_space(without_cr(text.substr(begin, end - begin)));
        if (!trimmed.empty()) out.push_back(trimmed);
        if (lf == std::string_view::npos) break;
        end = lf;
    }
    return out;
}

bool is_runaway_repetition(std::string_view text) {
    const auto v = last_nonblank_lines(text);
    // The size test comes first because it guards the indexes. v[0] is left out of the comparison
    // as it may be half written, and the 9-byte minimum lets short lines such as "}" repeat
    // freely.
    return v.size() == 5 && v[1] == v[2] && v[1] == v[3] && v[1] == v[4] && v[1].size() >= 9;
}

// For "start", four times "x = x + 1;" and an unfinished "x = x", k is 5, the repeated line is "x
// = x + 1;" and j is 0, so the result is "start" and one "x = x + 1;".
std::string cut_runaway_repetition(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    std::optional<std::size_t> k;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (!trim_unicode_space(lines[i]).empty()) {
            k = i;
            break;
        }
    }
    if (!k) return std::string(text);
    std::string_view repeated = trim_unicode_space(lines[*k]);
    for (std::size_t i = *k; i-- > 0;) {
        const std::string_view t = trim_unicode_space(lines[i]);
        if (!t.empty()) {
            repeated = t;
            break;
        }
    }
    // The last line before the run that is neither blank nor the repeated line.
    std::optional<std::size_t> j;
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string_view t = trim_unicode_space(lines[i]);
        // Line k is passed over because an unfinished last line differs from the repeated one;
        // taken as j, it would keep the whole run.
        if (t.empty() || t == repeated || i == *k) continue;
        j = i;
        break;
    }
    std::string out;
    std::size_t keep = j ? *j + 1 : 0;
    for (std::size_t i = 0; i < keep; ++i) {
        if (i) out.push_back('\n');
        out.append(lines[i]);
    }
    // Blank lines between j and the run are dropped, and the copy keeps its indentation because
    // the untrimmed line is appended.
    for (std::size_t i = keep; i < lines.size(); ++i) {
        if (trim_unicode_space(lines[i]) == repeated) {
            if (keep > 0) out.push_back('\n');
            out.append(lines[i]);
            break;
        }
    }
    return out;
}

}  // namespace velquor::ai_chat
