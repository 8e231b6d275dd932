/*
 * Reads policy text into an ordered list of names with their sources and writes it back. Parsing
 * and later edits both go through at(), so a name occurs once in the list. Lookups are linear and
 * compare names exactly, including case.
 */
#include "config/policy_directives.hpp"

namespace velquor::config {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !is_blank(s[i])) ++i;
        // Trailing blanks reach this point with an empty range, which must not become a word.
        if (i > start) words.emplace_back(s.substr(start, i - start));
    }
    return words;
}

}  // namespace

PolicyDirectives PolicyDirectives::parse(std::string_view text) {
    PolicyDirectives policy;
    while (!text.empty()) {
        auto semi = text.find(';');
        std::string_view part = text.substr(0, semi);
        // Without a ";" the rest was the last directive, and emptying the text ends the loop.
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
        auto words = split_blanks(part);
        if (words.empty()) continue;
        std::string name = std::move(words.front());
        words.erase(words.begin());
        // A repeated name adds to its first entry: "a x; b y; a z" gives a with x and z, then b
        // with y.
        auto& sources = policy.at(name);
        sources.insert(sources.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    }
    return policy;
}

const std::vector<std::string>* PolicyDirectives::find(std::string_view name) const {
    for (const auto& [n, sources] : directives_) {
        if (n == name) return &sources;
    }
    return nullptr;
}

// The reference points into the vector, so a later call that adds a name may invalidate it.
std::vector<std::string>& PolicyDirectives::at(std::string_view name) {
    for (auto& [n, sources] : directives_) {
        if (n == name) return sources;
    }
    return directives_.emplace_back(std::string(name), std::vector<std::string>{}).second;
}

std::string PolicyDirectives::render() const {
    std::string out;
    for (const auto& [name, sources] : directives_) {
        if (!out.empty()) out += ' ';
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
        out += ';';
    }
    return out;
}

}  // namespace velquor::config
