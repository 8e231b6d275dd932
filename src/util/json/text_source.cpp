// Reading JSON text: the value parser behind json::parse and the streaming
// source the record kit reads records from. Errors and the places they are
// reported at follow one rule: a fault found in a byte not yet taken is placed
// after that byte; a fault found after taking bytes is placed after them.
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "util/json/error_text.hpp"
#include "util/json/reader.hpp"  // max_depth
#include "util/json/source.hpp"
#include "util/json/string_scan.hpp"

namespace velquor::json {

namespace {

// The eof_ codes name what was still open when the text ended. An end right after a comma is
// eof_value instead, because a value or key was due: `[1` gives eof_list, `[1,` gives eof_value.
enum Code : int {
    eof_list,
    eof_object,
    eof_string,
    eof_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character,
    key_must_be_a_string,
    lone_leading_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit_exceeded,
};

// Takes an int, as syntax does, because Code is local to this file. A number outside the enum gets
// the general text after the switch.
const char* message_of(int code) {
    switch (code) {
    case eof_list: return "EOF while parsing a list";
    case eof_object: return "EOF while parsing an object";
    case eof_string: return "EOF while parsing a string";
    case eof_value: return "EOF while parsing a value";
    case expected_colon: return "expected `:`";
    case expected_list_comma_or_end: return "expected `,` or `]`";
    case expected_object_comma_or_end: return "expected `,` or `}`";
    case expected_ident: return "expected ident";
    case expected_value: return "expected value";
    case invalid_escape: return "invalid escape";
    case invalid_number: return "invalid number";
    case number_out_of_range: return "number out of range";
    case invalid_unicode_code_point: return "invalid unicode code point";
    case control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case key_must_be_a_string: return "key must be a string";
    case lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case trailing_comma: return "trailing comma";
    case trailing_characters: return "trailing characters";
    case unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case recursion_limit_exceeded: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

// Byte classes inside a string.
enum : unsigned char { plain = 0, quote = 1, backslash = 2, control = 3, high = 4 };

// Builds the 256-entry class table at compile time. Entries not set here stay 0, which is plain,
// so 0x7F counts as plain. Lookups must index with an unsigned char: where char is signed, a byte
// from 0x80 up would otherwise become a negative index.
constexpr auto make_string_classes() {
    struct Table {
        unsigned char v[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.v[c] = control;
    t.v['"'] = quote;
    t.v['\\'] = backslash;
    for (int c = 0x80; c < 0x100; ++c) t.v[c] = high;
    return t;
}
constexpr auto string_classes = make_string_classes();

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit; the caller must test for that before shifting the
// result into a number.
inline int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at p (first byte >= 0x80), or 0.
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = p[0];
    // Tests byte i against a range and against the end of the text, so a sequence cut short gives
    // 0 and nothing is read past end. The narrower ranges below apply to the second byte only.
    // They refuse overlong forms (E0 80 80), surrogates (ED A0 80) and values above U+10FFFF (F4
    // 90 80 80).
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Expects a code point up to 0x10FFFF that is no surrogate; scan_string has ruled the others out.
// Example: 0x20AC is below 0x10000, so it takes three bytes: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C,
// which is E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    char b[4];
    std::size_t n;
    if (cp < 0x80) {
        b[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<char>(0xF0 | (cp >> 18));
        b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(b, n);
}

// Keeps the form scan_number chose, so the Kind of the Value equals that of the Number. Anything
// other than u64 and i64 is taken to hold its value in d.
Value value_of(const Number& n) {
    switch (n.kind) {
    case Kind::u64: return Value(static_cast<unsigned long long>(n.u));
    case Kind::i64: return Value(static_cast<long long>(n.i));
    default: return Value(n.d);
    }
}

std::string found_number(const Number& n) {
    switch (n.kind) {
    case Kind::u64: return found_u64(n.u);
    case Kind::i64: return found_i64(n.i);
    default: return found_f64(n.d);
    }
}

}  // namespace

// Keeps pointers into the text, not a copy, so the text must outlive the source and the views
// handed out from it. The extra 1 on the depth goes with enter, which fails on reaching 0:
// max_depth nested containers pass and the next one fails.
TextSource::TextSource(std::string_view text) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), depth_left_(max_depth + 1) {}

void TextSource::fail_at(std::string message, std::size_t at) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (begin_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    throw ReadError(std::move(message), line, at - line_start);
}

void TextSource::syntax(int code, std::size_t at) const { fail_at(message_of(code), at); }

// Leaves the byte it returns untaken. The cast keeps results in 0 to 255, so that byte 0xFF can't
// be confused with the -1 that marks the end.
int TextSource::skip_ws() noexcept {
    while (p_ < end_) {
        const char c = *p_;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++p_;
        else return static_cast<unsigned char>(c);
    }
    return -1;
}

// The caller has already taken the first letter. For `nul` the end of the text is reported, for
// `nulx` a wrong letter, placed after the x. What follows a complete word is not looked at: in
// `nullx` the x is left for the next read to refuse.
void TextSource::ident(const char* rest) {
    for (; *rest; ++rest) {
        if (p_ == end_) syntax(eof_value, offset());
        if (*p_++ != *rest) syntax(expected_ident, offset());
    }
}

// Called at an opening bracket that is not yet taken, so the limit is reported at the bracket
// itself. Whoever closes the container must add the level back to depth_left_, or siblings would
// use up the limit as if they were nested.
void TextSource::enter() {
    if (--depth_left_ == 0) syntax(recursion_limit_exceeded, peek_offset());
    ++p_;
}

void TextSource::colon() {
    const int c = skip_ws();
    if (c == ':') {
        ++p_;
        return;
    }
    if (c < 0) syntax(eof_object, offset());
    syntax(expected_colon, peek_offset());
}

// After the opening quote. Decodes into out (when there is one: a string
// skipped is checked alike and costs no copy, however long); refuses lone
// surrogates and reports invalid UTF-8 once the string has ended.
void TextSource::scan_string(std::string* out) {
    // Only remembered here and reported at the closing quote, so a control character, a bad escape
    // or a missing quote later in the string is reported in its place.
    bool bad_utf8 = false;
    // Start of the bytes passed over but not yet appended. They are copied in one piece when a
    // quote or backslash is met.
    const char* run = p_;
    for (;;) {
        // This may stop short of the next special byte, since the byte loop after it covers the
        // rest, but it must not go past one.
        p_ = scan::skip_plain<true>(p_, end_);
        while (p_ < end_ && string_classes.v[static_cast<unsigned char>(*p_)] == plain) ++p_;
        if (p_ == end_) syntax(eof_string, offset());
        const unsigned char cls = string_classes.v[static_cast<unsigned char>(*p_)];
        if (cls == high) {
            const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                              reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) {
                bad_utf8 = true;
                // Step over just the one bad byte; the bytes behind it may start a well-formed
                // sequence or end the string.
                ++p_;
            } else {
                p_ += n;
            }
            continue;
        }
        if (cls == quote) {
            if (out) out->append(run, static_cast<std::size_t>(p_ - run));
            ++p_;
            if (bad_utf8) syntax(invalid_unicode_code_point, offset());
            return;
        }
        if (cls == control) {
            ++p_;
            syntax(control_character, offset());
        }
        // backslash
        if (out) out->append(run, static_cast<std::size_t>(p_ - run));
        // The run before the backslash is already appended, so from here on only the decoded
        // character may be added.
        ++p_;
        if (p_ == end_) syntax(eof_string, offset());
        const char e = *p_++;
        const auto put = [out](char c) {
            if (out) out->push_back(c);
        };
        switch (e) {
        case '"': put('"'); break;
        case '\\': put('\\'); break;
        case '/': put('/'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
            auto hex4 = [this]() -> std::uint32_t {
                if (end_ - p_ < 4) {
                    p_ = end_;
                    syntax(eof_string, offset());
                }
                std::uint32_t n = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hex_value(*p_++);
                    if (h < 0) syntax(invalid_escape, offset());
                    n = (n << 4) | static_cast<std::uint32_t>(h);
                }
                return n;
            };
            const std::uint32_t n1 = hex4();
            if (n1 >= 0xDC00 && n1 <= 0xDFFF) syntax(lone_leading_surrogate, offset());
            if (n1 < 0xD800 || n1 > 0xDBFF) {
                if (out) append_utf8(*out, n1);
                break;
            }
            for (const char want : {'\\', 'u'}) {
                if (p_ == end_) syntax(eof_string, offset());
                if (*p_++ != want) syntax(unexpected_end_of_hex_escape, offset());
            }
            const std::uint32_t n2 = hex4();
            if (n2 < 0xDC00 || n2 > 0xDFFF) syntax(lone_leading_surrogate, offset());
            if (out) append_utf8(*out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
            break;
        }
        default: syntax(invalid_escape, offset());
        }
        // The next run starts behind the escape; otherwise its raw text would be appended as well.
        run = p_;
    }
}

// At '-' or a digit. When skipping, the end of the text inside a number is
// "invalid number" and the range is not checked.
Number TextSource::scan_number(bool skipping) {
    // Kept so that from_chars can later read the whole number again, sign included. The loops in
    // between check the grammar and gather what is needed to choose a form and to tell overflow
    // from underflow.
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    auto ended = [&]() { syntax(skipping ? invalid_number : eof_value, offset()); };

    if (p_ == end_) ended();
    const char first = *p_++;
    // Holds the integer digits alone, and stops growing once they no longer fit 64 bits.
    std::uint64_t significand = 0;
    bool beyond_u64 = false;
    bool nonzero = false;
    int int_digits = 0;
    int frac_leading_zeros = 0;
    if (first == '0') {
        // A leading zero must stand alone before any point or exponent, so `01` is refused at the
        // 1.
        if (p_ < end_ && is_digit(*p_)) syntax(invalid_number, peek_offset());
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        nonzero = true;
        int_digits = 1;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (p_ < end_ && is_digit(*p_)) {
            const auto d = static_cast<std::uint64_t>(*p_ - '0');
            if (!beyond_u64) {
                // Tests before multiplying, so nothing wraps. With 1844674407370955161 so far, a 5
                // still fits and gives the largest u64; for a 6 the bound drops to
                // 1844674407370955160 and the number is beyond it. Later digits are still counted
                // in int_digits.
                if (significand > (max - d) / 10) beyond_u64 = true;
                else significand = significand * 10 + d;
            }
            ++int_digits;
            ++p_;
        }
    } else {
        syntax(invalid_number, offset());
    }

    // An integer too large for u64 is not an error; it is read as a double like a number with a
    // point or exponent.
    bool is_float = beyond_u64;
    if (p_ < end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        const char* digits = p_;
        while (p_ < end_ && is_digit(*p_)) {
            // Counts the zeros between the point and the first nonzero digit, and only when the
            // integer part is 0: 2 for `0.001`, none for `1.001`.
            if (*p_ != '0') nonzero = true;
            else if (!nonzero) ++frac_leading_zeros;
            ++p_;
        }
        // At least one digit must follow the point, so `1.` and `1.e5` are both refused.
        if (p_ == digits) {
            if (p_ == end_ && !skipping) syntax(eof_value, offset());
            syntax(invalid_number, peek_offset());
        }
    }
    long long exponent = 0;
    bool exponent_huge = false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        bool exp_negative = false;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
        if (p_ == end_) ended();
        const char c = *p_++;
        if (!is_digit(c)) syntax(invalid_number, offset());
        std::int32_t e = c - '0';
        constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
        while (p_ < end_ && is_digit(*p_)) {
            const std::int32_t d = *p_ - '0';
            ++p_;
            // The remaining digits must still be taken, even when their value no longer matters.
            if (skipping || exponent_huge) continue;
            // Keeps e within 32 bits. A nonzero number with a positive exponent this large fails
            // at once, at the digit that went over, as in `1e2147483648`. With a negative exponent
            // or a zero significand the result is zero, so reading goes on.
            if (e > (max - d) / 10) {
                if (nonzero && !exp_negative) syntax(number_out_of_range, offset());
                exponent_huge = true;
                continue;
            }
            e = e * 10 + d;
        }
        exponent = exp_negative ? -static_cast<long long>(e) : e;
    }

    Number n;
    if (skipping) return n;
    if (!is_float) {
        if (!negative) {
            n.kind = Kind::u64;
            n.u = significand;
        } else if (significand == 0) {
            // Integer 0 has no sign, so `-0` becomes a double to keep it.
            n.kind = Kind::f64;
            n.d = -0.0;
        } else if (significand <= (std::uint64_t{1} << 63)) {
            n.kind = Kind::i64;
            n.i = static_cast<std::int64_t>(0 - significand);
        } else {
            n.kind = Kind::f64;
            n.d = -static_cast<double>(significand);
        }
        return n;
    }
    n.kind = Kind::f64;
    if (exponent_huge || !nonzero) {
        // A zero significand, or an exponent so negative that nothing is left.
        n.d = negative ? -0.0 : 0.0;
        return n;
    }
    double d = 0;
    // from_chars takes the leading minus itself and ignores the locale, so the decimal sign is
    // always a point.
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small alike, so the decimal position of the first
        // nonzero digit decides. `1e400` has order 1 + 400 = 401 and fails; `0.001e-400` has order
        // -2 - 400 = -402 and becomes a zero that keeps its sign.
        const long long order = (int_digits > 0 ? int_digits : -frac_leading_zeros) + exponent;
        if (order > 0) syntax(number_out_of_range, offset());
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
        syntax(invalid_number, offset());
    }
    n.d = d;
    return n;
}

// ------------------------------------------------------------ values

Value TextSource::parse_array() {
    enter();
    // All open arrays share element_stack_; this one owns the entries from base up. Nested arrays
    // push above them and shrink the stack back to their own base before returning, so the
    // elements of this array stay together.
    const std::size_t base = element_stack_.size();
    for (bool first = true;; first = false) {
        int c = skip_ws();
        if (c < 0) syntax(eof_list, offset());
        if (c == ']') break;
        if (!first) {
            if (c != ',') syntax(expected_list_comma_or_end, peek_offset());
            ++p_;
            c = skip_ws();
            // Looked for only after a comma, so `[]` passes and `[1,]` does not.
            if (c == ']') syntax(trailing_comma, peek_offset());
            if (c < 0) syntax(eof_value, offset());
        }
        // The value must be complete before it is pushed, because reading it may use the same
        // stack.
        Value v = read_value();
        if (element_stack_.capacity() == 0) element_stack_.reserve(8);
        element_stack_.push_back(std::move(v));
    }
    ++p_;
    ++depth_left_;
    Array a(std::make_move_iterator(element_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
            std::make_move_iterator(element_stack_.end()));
    // Drops the moved-from entries but keeps the capacity for later arrays.
    element_stack_.resize(base);
    return Value(std::move(a));
}

Value TextSource::parse_object() {
    enter();
    // Works as element_stack_ does in parse_array: members from base up belong to this object, and
    // nested objects clear theirs away before returning.
    const std::size_t base = member_stack_.size();
    for (bool first = true;; first = false) {
        int c = skip_ws();
        if (c == '}') break;
        if (c < 0) syntax(eof_object, offset());
        if (!first) {
            if (c != ',') syntax(expected_object_comma_or_end, peek_offset());
            ++p_;
            c = skip_ws();
        }
        if (c != '"') {
            if (c == '}') syntax(trailing_comma, peek_offset());
            if (c < 0) syntax(eof_value, offset());
            syntax(key_must_be_a_string, peek_offset());
        }
        ++p_;
        std::string key;
        scan_string(&key);
        colon();
        Value v = read_value();
        // Room for a typical object at once rather than growing by one, two,
        // four; an empty one takes none.
        if (member_stack_.capacity() == 0) member_stack_.reserve(8);
        member_stack_.push_back(Member{std::move(key), std::move(v)});
    }
    ++p_;
    ++depth_left_;
    Object o;
    // An upper bound, since repeated keys merge below; an empty object reserves nothing.
    if (member_stack_.size() > base) o.reserve(member_stack_.size() - base);
    // Inserted in text order, so a repeated key keeps its first place and takes its last value:
    // {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
    for (std::size_t i = base; i < member_stack_.size(); ++i)
        o.insert_or_assign(std::move(member_stack_[i].key), std::move(member_stack_[i].value));
    member_stack_.resize(base);
    return Value(std::move(o));
}

// Recurses through parse_array and parse_object, with enter limiting the depth. It stops right
// behind the value and does not check what follows. Since syntax throws, the case for the end does
// not run on into the next.
Value TextSource::read_value() {
    const int c = skip_ws();
    switch (c) {
    case -1: syntax(eof_value, offset());
    case 'n': ++p_; ident("ull"); return Value();
    case 't': ++p_; ident("rue"); return Value(true);
    case 'f': ++p_; ident("alse"); return Value(false);
    case '"': {
        ++p_;
        std::string s;
        scan_string(&s);
        return Value(std::move(s));
    }
    case '[': return parse_array();
    case '{': return parse_object();
    default:
        if (c == '-' || is_digit(static_cast<char>(c))) return value_of(scan_number(false));
        syntax(expected_value, peek_offset());
    }
}

// ------------------------------------------------------------ source protocol

Token TextSource::peek() {
    const int c = skip_ws();
    switch (c) {
    case -1: syntax(eof_value, offset());
    case 'n': return Token::null;
    case 't':
    case 'f': return Token::boolean;
    case '"': return Token::string;
    case '[': return Token::array;
    case '{': return Token::object;
    // A byte that starts no value is no fault yet; the reader called next reports it.
    default: return c == '-' || is_digit(static_cast<char>(c)) ? Token::number : Token::other;
    }
}

// The readers below check the token themselves, so that a codec that reads
// without peeking gets a type error rather than a read past the end.
void TextSource::read_null() {
    if (skip_ws() != 'n') fail_invalid_type("null");
    ++p_;
    ident("ull");
}

bool TextSource::read_bool() {
    const int c = skip_ws();
    if (c != 't' && c != 'f') fail_invalid_type("a boolean");
    ++p_;
    if (c == 't') {
        ident("rue");
        return true;
    }
    ident("alse");
    return false;
}

Number TextSource::read_number() {
    const int c = skip_ws();
    if (c != '-' && !(c >= '0' && c <= '9')) fail_invalid_type("a number");
    return scan_number(false);
}

void TextSource::read_string(std::string& out) {
    if (skip_ws() != '"') fail_invalid_type("a string");
    ++p_;
    // Cleared only after the type check, so out keeps its old content on a type error. scan_string
    // appends, so without this the old text would stay in front.
    out.clear();
    scan_string(&out);
}

// Read in full and dropped: a second scanner for skipped members would have
// to match the reader's acceptance, messages and places byte for byte.
// Takes the next value as read_value would, with the same faults at the same
// places, and drops it. A skipped value has no depth limit, so its
// containers are tracked on a stack instead of by recursion.
void TextSource::skip_value() {
    std::string open;  // '[' or '{' for each container being skipped
    bool first = false;  // inside open.back(): nothing read there yet
    for (;;) {
        // Each round of the outer loop takes one value or opens one container. For `[1,{"a":2}]`
        // the rounds are `[`, 1, `{` and 2; the inner loop takes the comma, the key with its
        // colon, and both closing brackets.
        const int c = skip_ws();
        if (c == '[' || c == '{') {
            ++p_;
            open.push_back(static_cast<char>(c));
            first = true;
        } else if (c == '"') {
            ++p_;
            scan_string(nullptr);  // checked, not kept
            if (open.empty()) return;
            first = false;
        } else {
            (void)read_value();  // a scalar: no recursion
            if (open.empty()) return;
            first = false;
        }
        // Close what ends here, then step to the next element or member value.
        for (;;) {
            int d = skip_ws();
            // A container is open whenever this is reached: the string and scalar branches have
            // returned otherwise, and the bracket branch has just pushed one.
            if (open.back() == '[') {
                if (d < 0) syntax(eof_list, offset());
                if (d == ']') {
                    ++p_;
                    open.pop_back();
                    if (open.empty()) return;
                    // The container just closed was an element or member value of its parent, so
                    // the parent now needs a comma or its own end.
                    first = false;
                    continue;
                }
                if (!first) {
                    if (d != ',') syntax(expected_list_comma_or_end, peek_offset());
                    ++p_;
                    d = skip_ws();
                    if (d == ']') syntax(trailing_comma, peek_offset());
                    if (d < 0) syntax(eof_value, offset());
                }
                break;
            }
            if (d == '}') {
                ++p_;
                open.pop_back();
                if (open.empty()) return;
                first = false;
                continue;
            }
            if (d < 0) syntax(eof_object, offset());
            if (!first) {
                if (d != ',') syntax(expected_object_comma_or_end, peek_offset());
                ++p_;
                d = skip_ws();
            }
            if (d != '"') {
                if (d == '}') syntax(trailing_comma, peek_offset());
                if (d < 0) syntax(eof_value, offset());
                syntax(key_must_be_a_string, peek_offset());
            }
            ++p_;
            // Keys get the same checks as other strings. The value behind the colon is left to the
            // outer loop.
            scan_string(nullptr);
            colon();
            break;
        }
    }
}

std::string_view TextSource::skip_value_text() {
    (void)skip_ws();
    // Set after the whitespace, and skip_value stops right behind the value, so the view has no
    // space around it. It shows the raw text, escapes undecoded.
    const char* const start = p_;
    skip_value();
    return {start, static_cast<std::size_t>(p_ - start)};
}

// Takes a scalar in full, so that the message can tell what was found and the place lies behind
// it; a fault inside the scalar is reported instead. Arrays and objects are not entered, and the
// place is then just before their bracket.
void TextSource::fail_invalid_type(std::string_view expected) {
    const int c = skip_ws();
    std::string what;
    switch (c) {
    case 'n': ++p_; ident("ull"); what = found_null(); break;
    case 't': ++p_; ident("rue"); what = found_bool(true); break;
    case 'f': ++p_; ident("alse"); what = found_bool(false); break;
    case '"': {
        ++p_;
        std::string s;
        scan_string(&s);
        what = found_string(s);
        break;
    }
    case '[': what = found_sequence(); break;
    case '{': what = found_map(); break;
    default:
        if (c == '-' || (c >= 0 && is_digit(static_cast<char>(c)))) {
            what = found_number(scan_number(false));
            break;
        }
        syntax(expected_value, peek_offset());
    }
    fail_at(invalid_type(what, expected), offset());
}

void TextSource::fail(std::string message) { fail_at(std::move(message), offset()); }

// Arrays are read by begin_array, then next_element before each value until it returns false, then
// end_array. enter must come first, so that a container over the depth limit fails before its slot
// in first_ is written.
void TextSource::begin_array() {
    if (skip_ws() != '[') fail_invalid_type("a sequence");
    enter();
    first_[open_++] = true;
}

bool TextSource::next_element() {
    int c = skip_ws();
    if (c < 0) syntax(eof_list, offset());
    // The bracket stays untaken for end_array.
    if (c == ']') return false;
    // No comma is due before the first element. The flag belongs to the innermost open container,
    // so nested ones don't disturb it.
    if (first_[open_ - 1]) {
        first_[open_ - 1] = false;
        return true;
    }
    if (c != ',') syntax(expected_list_comma_or_end, peek_offset());
    ++p_;
    c = skip_ws();
    if (c == ']') syntax(trailing_comma, peek_offset());
    if (c < 0) syntax(eof_value, offset());
    return true;
}

// Can also be called before next_element has returned false, by a caller that wants no more
// elements. Whatever is left is then refused: after one element of `[1,2]`, the comma is taken and
// the 2 is reported as trailing characters.
void TextSource::end_array() {
    --open_;
    ++depth_left_;
    const int c = skip_ws();
    if (c == ']') {
        ++p_;
        return;
    }
    if (c == ',') {
        ++p_;
        if (skip_ws() == ']') syntax(trailing_comma, peek_offset());
        syntax(trailing_characters, peek_offset());
    }
    if (c < 0) syntax(eof_list, offset());
    syntax(trailing_characters, peek_offset());
}

void TextSource::begin_object() {
    if (skip_ws() != '{') fail_invalid_type("a map");
    enter();
    first_[open_++] = true;
}

// As with next_element, false leaves the closing brace for end_object. After true, key_ holds the
// key and the caller must call member_value before reading the value. Use or copy key_ before
// reading a nested object, which overwrites it.
bool TextSource::next_key() {
    int c = skip_ws();
    if (c == '}') return false;
    if (c < 0) syntax(eof_object, offset());
    if (c == ',' && !first_[open_ - 1]) {
        ++p_;
        c = skip_ws();
    } else if (first_[open_ - 1]) {
        // A comma before the first key is not taken here, so `{,` fails below as a key that is no
        // string.
        first_[open_ - 1] = false;
    } else {
        syntax(expected_object_comma_or_end, peek_offset());
    }
    if (c != '"') {
        if (c == '}') syntax(trailing_comma, peek_offset());
        if (c < 0) syntax(eof_value, offset());
        syntax(key_must_be_a_string, peek_offset());
    }
    key_at_ = offset();
    ++p_;
    // Keys without escapes are used in place.
    const char* k = p_;
    p_ = scan::skip_plain<true>(p_, end_);
    while (p_ < end_ && string_classes.v[static_cast<unsigned char>(*p_)] == plain) ++p_;
    if (p_ < end_ && *p_ == '"') {
        key_ = std::string_view(k, static_cast<std::size_t>(p_ - k));
        ++p_;
        return true;
    }
    // The run stopped at something other than the closing quote, such as an escape, so the key is
    // scanned again from its start. key_ then points into key_buf_, which the next key read this
    // way overwrites.
    p_ = k;
    key_buf_.clear();
    scan_string(&key_buf_);
    key_ = key_buf_;
    return true;
}

void TextSource::member_value() { colon(); }

// Gives back the slot and the depth level that begin_object took, then takes the brace.
void TextSource::end_object() {
    --open_;
    ++depth_left_;
    const int c = skip_ws();
    if (c == '}') {
        ++p_;
        return;
    }
    if (c == ',') syntax(trailing_comma, peek_offset());
    if (c < 0) syntax(eof_object, offset());
    syntax(trailing_characters, peek_offset());
}

// For faults of the object as a whole: if the object ends here, its brace is taken first, so the
// place is behind it. For `{"a":1}` with all members read, that is column 7.
void TextSource::fail_in_object(std::string message) {
    if (skip_ws() == '}') ++p_;
    fail_at(std::move(message), offset());
}

// Reading a value stops right behind it, so without this call `1 x` would pass as 1. Whitespace at
// the end is allowed.
void TextSource::finish() {
    if (skip_ws() >= 0) syntax(trailing_characters, peek_offset());
}

}  // namespace velquor::json
