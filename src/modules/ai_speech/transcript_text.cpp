/*
 * Turns the engine's raw segment lines into one line of readable text. Lines that are wholly an
 * aside in round brackets are dropped first, the rest are joined, square-bracketed parts are cut
 * out, and runs of white space become single spaces. The order matters, because each later step
 * tidies the gaps left by the earlier ones.
 */
#include "modules/ai_speech/transcript_text.hpp"

#include <cstdint>
#include <vector>

namespace velquor::ai_speech {
namespace {

// The code point at `at` and its length in bytes. The text is UTF-8 (the
// transcript is made with invalid sequences replaced); a stray byte reads
// as itself, one byte long.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The lead byte's high bits give the length. For C2 A0, C2 >> 5 is 6, so two bytes: C2 & 1F is
    // 2, shifted by 6 is 80, and the low bits of A0 add 20, giving the no-break space A0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as a single byte, so the loop below stays
    // within bounds.
    if (at + len > s.size()) len = 1;
    if (len == 1) return {b, 1};
    char32_t cp = b & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    return {cp, len};
}

// Unicode's White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t from = 0;
    while (from < s.size()) {
        const auto [c, len] = code_point(s, from);
        if (!is_space(c)) break;
        from += len;
    }
    // The end is found by walking forward and remembering where the last non-space finished, as
    // code points vary in length. Text of spaces alone leaves both ends equal and gives an empty
    // view.
    std::size_t to = from;
    for (std::size_t at = from; at < s.size();) {
        const auto [c, len] = code_point(s, at);
        at += len;
        if (!is_space(c)) to = at;
    }
    return s.substr(from, to - from);
}

// Split at "\n" (a "\r" before it belongs to the break); a final "\n" opens
// no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only a "\r" directly before a found break is removed; one at the end of an unbroken last
        // line stays.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string without_brackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Counting depth handles nesting: "a [b [c] d] e" keeps "a " and " e". An unclosed "[" drops
    // everything after it, and a stray "]" is dropped alone.
    std::size_t depth = 0;
    for (const char c : text) {
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0) --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string normalize_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, len] = code_point(text, at);
        if (is_space(c)) {
            // A space is only noted here and written when the next visible character comes, so
            // none appears at the start or the end.
            gap = !out.empty();
        } else {
            if (gap) out += ' ';
            gap = false;
            out.append(text.substr(at, len));
        }
        at += len;
    }
    return out;
}

std::string clean_transcript(std::string_view raw) {
    std::string joined;
    bool first = true;
    for (const std::string_view line : lines_of(raw)) {
        const std::string_view t = trim(line);
        // Tested line by line before joining, while an aside such as "(music)" still has its own
        // bounds. Trimming first lets surrounding spaces not hide the brackets.
        if (!t.empty() && t.front() == '(' && t.back() == ')') continue;
        if (!first) joined += ' ';
        joined.append(t);
        first = false;
    }
    // Brackets are cut after joining, so a pair that opens in one segment and closes in another
    // goes too.
    return normalize_spaces(without_brackets(joined));
}

}  // namespace velquor::ai_speech
