/*
 * Builds the wording of reading errors as plain strings, without a place in the text. A found
 * function names the value that was met, and invalid_type or invalid_value joins that name to what
 * was expected. found for a Value only picks the function for its kind, so a reader holding no
 * Value can call the same function directly and give the same words.
 */
#include "util/json/error_text.hpp"

#include <charconv>

#include "util/json/value.hpp"

namespace velquor::json {

namespace {

void append_hex_brace(std::string& out, unsigned cp) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cp, 16);
    (void)ec;
    out += "\\u{";
    out.append(buf, static_cast<std::size_t>(end - buf));
    out += '}';
}

}  // namespace

std::string found(const Value& v) {
    switch (v.kind()) {
    case Kind::null: return found_null();
    case Kind::boolean: return found_bool(v.as_bool());
    case Kind::u64: return found_u64(v.as_u64());
    case Kind::i64: return found_i64(v.as_i64());
    case Kind::f64: return found_f64(v.as_f64());
    case Kind::string: return found_string(v.as_string());
    case Kind::array: return found_sequence();
    case Kind::object: return found_map();
    }
    // Reached only if kind() gives none of the listed kinds; the switch has no default.
    return found_null();
}

std::string found_null() { return "null"; }
std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_u64(std::uint64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string found_i64(std::int64_t n) { return "integer `" + std::to_string(n) + "`"; }
std::string found_f64(double d) { return "floating point `" + format_double(d) + "`"; }
std::string found_sequence() { return "sequence"; }
std::string found_map() { return "map"; }

// Escapes quotes, backslashes and control characters, so that a text holding line breaks still
// gives a message on one line. The text is not shortened.
std::string found_string(std::string_view s) {
    std::string out = "string \"";
    // The opening word and the two quotes take 9 bytes; escapes may still make the string grow.
    out.reserve(s.size() + 10);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            // NUL, tab, line feed and carriage return have short forms above; the remaining ASCII
            // controls and DEL come here.
            if (c < 0x20 || c == 0x7f) {
                append_hex_brace(out, c);
            } else if (c == 0xC2 && i + 1 < s.size() &&
                       static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                       static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
                // C1 control characters (U+0080..U+009F).
                append_hex_brace(out, static_cast<unsigned char>(s[i + 1]));
                ++i;
            } else {
                // Other bytes pass unchanged, so the rest of a multi-byte UTF-8 character stays
                // whole.
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// Takes the finished name from a found function, not the raw value.
std::string invalid_type(std::string_view found_text, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(found_text).append(", expected ").append(expected);
    return out;
}

std::string invalid_value(std::string_view found_text, std::string_view expected) {
    std::string out = "invalid value: ";
    out.append(found_text).append(", expected ").append(expected);
    return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string out = "invalid length " + std::to_string(n) + ", expected ";
    out.append(expected);
    return out;
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out.append(key).append("`");
    return out;
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    out.append(key).append("`");
    return out;
}

std::string struct_expected(std::string_view name) {
    std::string out = "struct ";
    out.append(name);
    return out;
}

// Here fields is the number the record has, not the number that was read; invalid_length puts the
// latter in front.
std::string struct_expected(std::string_view name, std::size_t fields) {
    std::string out = "struct ";
    out.append(name).append(" with ").append(std::to_string(fields)).append(" elements");
    return out;
}

}  // namespace velquor::json
