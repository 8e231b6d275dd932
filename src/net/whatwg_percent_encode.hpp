#pragma once
// The URL standard's percent-encode sets, byte by byte: text is UTF-8, and
// every byte of a character past ASCII is in every set.
#include <string>

namespace velquor::net {

inline bool in_c0_control_set(unsigned char c) { return c <= 0x1f || c > 0x7e; }
inline bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
inline bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
inline bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
inline bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
inline bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
           c == '|';
}

// Appends c, as "%XY" when it is in the set.
inline void percent_encode(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

}  // namespace velquor::net
