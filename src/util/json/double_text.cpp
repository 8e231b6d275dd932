#include "util/json/double_text.hpp"

#include <charconv>
#include <cmath>

namespace velquor::json {

void append_double(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits and exponent, then laid out by magnitude.
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    const char* p = sci;
    const char* end = res.ptr;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int ndigits = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[ndigits++] = *p;
        ++p;
    }
    int exp10 = 0;
    if (p < end) {
        ++p;  // 'e'
        std::from_chars(*p == '+' ? p + 1 : p, end, exp10);
    }
    // Value = 0.d1d2...dn * 10^kk
    const int kk = exp10 + 1;
    if (kk > 0 && kk <= 16) {
        if (ndigits <= kk) {
            out.append(digits, ndigits);
            out.append(static_cast<std::size_t>(kk - ndigits), '0');
            out += ".0";
        } else {
            out.append(digits, kk);
            out += '.';
            out.append(digits + kk, ndigits - kk);
        }
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, ndigits);
    } else {
        out += digits[0];
        if (ndigits > 1) {
            out += '.';
            out.append(digits + 1, ndigits - 1);
        }
        out += 'e';
        char eb[8];
        auto r = std::to_chars(eb, eb + sizeof eb, kk - 1);
        out.append(eb, r.ptr);
    }
}

std::string format_double(double d) {
    std::string out;
    append_double(out, d);
    return out;
}

}  // namespace velquor::json
