/*
 * Spells a double for messages and JSON text. put_double does the work in the caller's buffer: it
 * settles non-finite values and zeros first, then takes the shortest round-trip digits from
 * std::to_chars and places the decimal point itself. append_double and format_double wrap it for
 * strings.
 */
#include "util/json/double_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velquor::json {

namespace {

char* put_text(char* p, const char* s, std::size_t n) noexcept {
    std::memcpy(p, s, n);
    return p + n;
}

char* put_zeros(char* p, int n) noexcept {
    std::memset(p, '0', static_cast<std::size_t>(n));
    return p + n;
}

}  // namespace

char* put_double(char* p, double d) noexcept {
    if (std::isnan(d)) return put_text(p, "NaN", 3);
    if (std::isinf(d)) return d < 0 ? put_text(p, "-inf", 4) : put_text(p, "inf", 3);
    if (d == 0) return std::signbit(d) ? put_text(p, "-0.0", 4) : put_text(p, "0.0", 3);
    // Shortest round-trip digits and exponent, then laid out by magnitude.
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* s = sci;
    const char* end = res.ptr;
    if (*s == '-') {
        *p++ = '-';
        ++s;
    }
    // Digits without the point; a double's shortest form needs at most 17, so 24 is enough.
    char digits[24];
    int ndigits = 0;
    while (s < end && *s != 'e') {
        if (*s != '.') digits[ndigits++] = *s;
        ++s;
    }
    int exp10 = 0;
    if (s < end) {
        ++s;  // 'e'
        // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over.
        std::from_chars(*s == '+' ? s + 1 : s, end, exp10);
    }
    // Value = 0.d1d2...dn * 10^kk
    const int kk = exp10 + 1;
    if (kk > 0 && kk <= 16) {
        // Too few digits to reach the point: 100 has digit 1 and kk 3, giving 1, two zeros and .0.
        if (ndigits <= kk) {
            p = put_text(p, digits, static_cast<std::size_t>(ndigits));
            p = put_zeros(p, kk - ndigits);
            return put_text(p, ".0", 2);
        }
        // 1234.5 has digits 12345 and kk 4, so the point falls after 1234.
        p = put_text(p, digits, static_cast<std::size_t>(kk));
        *p++ = '.';
        return put_text(p, digits + kk, static_cast<std::size_t>(ndigits - kk));
    }
    // 0.001 has digit 1 and kk -2, so two zeros follow the point.
    if (kk > -5 && kk <= 0) {
        p = put_text(p, "0.", 2);
        p = put_zeros(p, -kk);
        return put_text(p, digits, static_cast<std::size_t>(ndigits));
    }
    *p++ = digits[0];
    if (ndigits > 1) {
        *p++ = '.';
        p = put_text(p, digits + 1, static_cast<std::size_t>(ndigits - 1));
    }
    *p++ = 'e';
    return std::to_chars(p, p + 8, kk - 1).ptr;
}

void append_double(std::string& out, double d) {
    char buf[max_double_text];
    out.append(buf, put_double(buf, d));
}

std::string format_double(double d) {
    std::string out;
    append_double(out, d);
    return out;
}

}  // namespace velquor::json
