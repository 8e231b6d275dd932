/*
 * Keeps an ordered list of name/value pairs and judges which pairs are fit to send. Lookup and
 * removal share one case-blind name comparison, while adding checks nothing, so a caller has to
 * run header_problem itself before sending.
 */
#include "net/headers.hpp"

#include <algorithm>
#include <string_view>

namespace velquor::net {
namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds ASCII capitals onto a-z: 'A' (0x41) becomes 0x61, while bytes from
    // 0x80 up stay out of range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

void Headers::add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return header_name_equals(e.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
        if (header_name_equals(n, name)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
        return "invalid HTTP header name";
    }
    // The byte is unsigned so that UTF-8 bytes of 0x80 and up pass; as negative chars they would
    // fail the < 0x20 test.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return "invalid HTTP header value for `" + std::string(name) + "`";
        }
    }
    return std::nullopt;
}

}  // namespace velquor::net
